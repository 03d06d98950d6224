// A move to another drive copies and checks the files of a tree several at once, in batches: what
// ties files together across batches (hard links, the folders' own modes and times, set once their
// files are in) must hold as in a one-file-at-a-time copy, a stop or a failure in any one file must
// leave the original alone and nothing on the drive, and the check must find one differing file
// among many. This executable moves into a mount namespace of its own before any test runs, for
// its drive.

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "QuandrilCore/Machine/FileHelpers.h"
#include "QuandrilCore/Platform/FileSystem/AtPath.h"
#include "QuandrilCore/Platform/Moves/Move.h"
#include "QuandrilCore/Platform/Work/Stop.h"
#include "Support/FakeMachine.h"
#include "Support/OwnMounts.h"
#include "Support/SystemState.h"
#include "Support/TreeSnapshot.h"

using namespace Quandril;
using namespace Quandril::Testing;
namespace fs = std::filesystem;

namespace {

// Before main, while the process has one thread.
const bool ownMounts = enterOwnMounts();

constexpr int folders = 12;
constexpr int filesEach = 25; // 300 files in all: several batches

std::string fileAt(const std::string& tree, int folder, int file)
{
    return tree + "/d" + std::to_string(folder) + "/f" + std::to_string(file);
}

// Every entry below `root`: its kind, mode, times (folders' too), size, bytes, and the first path
// of its hard-link group; links by their text.
std::vector<std::string> outline(const std::string& root)
{
    std::vector<std::string> lines;
    std::map<ino_t, std::string> groups;
    std::vector<fs::path> paths;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0)
            throw std::runtime_error("lstat " + path.string());
        std::string line = path.string().substr(root.size()) + " " + std::to_string(info.st_mode) + " "
            + std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
        if (S_ISREG(info.st_mode))
            line += " " + std::to_string(std::hash<std::string> {}(readFile(path))) + " "
                + groups.try_emplace(info.st_ino, path.string().substr(root.size())).first->second;
        else if (S_ISLNK(info.st_mode))
            line += " -> " + fs::read_symlink(path).string();
        lines.push_back(line);
    }
    return lines;
}

class ParallelCopy : public ::testing::Test {
protected:
    void SetUp() override
    {
        NEEDS_OWN_MOUNTS();
        drive_.emplace(drivePath, "", "size=256m");
    }

    // Folders of small files, some with a second name in a later folder, read-only folders with old
    // times, a sparse file, a link, and a few files of several chunks.
    void fillTree()
    {
        for (int d = 0; d < folders; ++d)
            for (int f = 0; f < filesEach; ++f)
                writeFile(fileAt(tree, d, f), std::string(100 + f * 37, char('a' + (d + f) % 26)));
        for (int d = 0; d + 1 < folders; ++d)
            ASSERT_EQ(::link(fileAt(tree, 0, 3).c_str(), (tree + "/d" + std::to_string(d + 1) + "/again").c_str()), 0);
        ASSERT_EQ(::link(fileAt(tree, 0, 3).c_str(), (tree + "/d0/third").c_str()), 0);
        writeFile(tree + "/d5/big", std::string(3 << 20, 'b'));
        ASSERT_EQ(::symlink("../d0/f1", (tree + "/d7/up").c_str()), 0);
        {
            const Platform::Descriptor fd(::open((tree + "/d9/sparse").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
            ASSERT_EQ(::pwrite(fd.get(), "end", 3, 16 << 20), 3);
        }
        const struct timespec old[2] = { { 1'000'000'000, 0 }, { 1'000'000'000, 456 } };
        for (int d = 0; d < folders; d += 2) {
            const std::string folder = tree + "/d" + std::to_string(d);
            ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), old, 0), 0);
            ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
        }
    }

    TempDir dir_;
    const std::string tree = dir_.path() + "/tree";
    const std::string drivePath = dir_.path() + "/drive";
    const std::string to = drivePath + "/tree";
    std::optional<Mounted> drive_;
};

TEST_F(ParallelCopy, KeepsHardLinksModesTimesAndHolesAcrossBatches)
{
    fillTree();
    const auto before = outline(tree);

    Platform::moveNoReplace(tree, to);

    EXPECT_FALSE(fs::exists(tree));
    EXPECT_EQ(outline(to), before);
    struct stat again {};
    ASSERT_EQ(::stat((to + "/d0/third").c_str(), &again), 0);
    EXPECT_EQ(again.st_nlink, nlink_t(folders + 1)) << "one file, all its names";
    struct stat sparse {};
    ASSERT_EQ(::stat((to + "/d9/sparse").c_str(), &sparse), 0);
    EXPECT_LE(sparse.st_blocks * 512, 1 << 20) << "the hole was written out";
}

struct Cut {
    const char* name;
    std::errc error;
    // Makes the copy fail part way, for as long as the value lives.
    std::function<std::shared_ptr<void>(const std::string& drive)> during;
};

class CutCopy : public ParallelCopy, public ::testing::WithParamInterface<Cut> {};

// Several files of several chunks are copied at once when it comes; each stops at its next chunk.
TEST_P(CutCopy, LeavesTheOriginalAndNothingOnTheDrive)
{
    fillTree();
    for (int i = 0; i < 10; ++i)
        writeFile(tree + "/d1/large" + std::to_string(i), std::string(6 << 20, char('0' + i)));
    const auto before = TreeSnapshot::take(tree);
    const auto cut = GetParam().during(drivePath);
    try {
        Platform::moveNoReplace(tree, to);
        ADD_FAILURE() << "the move went through";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), GetParam().error) << error.what();
    }
    EXPECT_EQ(before.differences(), std::vector<std::string> {}) << "the original is untouched";
    EXPECT_EQ(listNames(drivePath), std::vector<std::string> {}) << "nothing of the copy stays";
}

INSTANTIATE_TEST_SUITE_P(Moves, CutCopy,
                         ::testing::Values(Cut { "Stopped", std::errc::operation_canceled,
                                                 [](const std::string& drive) -> std::shared_ptr<void> {
                                                     // Yes once a large file is part way on the drive: asked between
                                                     // chunks.
                                                     return std::make_shared<Platform::StopInForce>([drive] {
                                                         std::error_code error;
                                                         for (const auto& entry :
                                                              fs::recursive_directory_iterator(drive, error))
                                                             if (entry.path().filename().string().starts_with("large")
                                                                 && entry.is_regular_file() && entry.file_size() > 0)
                                                                 return true;
                                                         return false;
                                                     });
                                                 } },
                                           Cut { "FileTooLarge", std::errc::file_too_large,
                                                 [](const std::string&) -> std::shared_ptr<void> {
                                                     return std::make_shared<FileSizeLimit>(5 << 20);
                                                 } }),
                         [](const auto& info) { return std::string(info.param.name); });

struct Change {
    const char* name;
    bool modes;
    std::function<void(const std::string& copy)> make;
    bool same;
};

class CheckedCopy : public ParallelCopy, public ::testing::WithParamInterface<Change> {};

TEST_P(CheckedCopy, FindsAnyDifferingFile)
{
    fillTree();
    Platform::copyNoReplace(tree, to);
    GetParam().make(to); // as root, read-only folders are no bar
    EXPECT_EQ(Platform::sameTree(tree, to, GetParam().modes), GetParam().same);
}

void flipLastByte(const std::string& path)
{
    std::string content = readFile(path);
    content.back() ^= 1;
    const Platform::Descriptor fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_EQ(::pwrite(fd.get(), content.data(), content.size(), 0), ssize_t(content.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Trees, CheckedCopy,
    ::testing::Values(
        Change { "Whole", true, [](const std::string&) {}, true },
        Change { "FirstFileDiffers", true, [](const std::string& copy) { flipLastByte(fileAt(copy, 0, 0)); }, false },
        Change { "LastFileDiffers", true,
                 [](const std::string& copy) { flipLastByte(fileAt(copy, folders - 1, filesEach - 1)); }, false },
        Change { "LargeFileDiffers", false, [](const std::string& copy) { flipLastByte(copy + "/d5/big"); }, false },
        Change { "OneMoreFile", true, [](const std::string& copy) { writeFile(copy + "/d11/extra", "x"); }, false },
        Change { "ModeDiffers", true,
                 [](const std::string& copy) { ASSERT_EQ(::chmod(fileAt(copy, 4, 4).c_str(), 0600), 0); }, false },
        Change { "ModeDiffersUncounted", false,
                 [](const std::string& copy) { ASSERT_EQ(::chmod(fileAt(copy, 4, 4).c_str(), 0600), 0); }, true }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
