// The plain file reads and writes: whole files, a file line by line, folder names, link texts, taken names and whole
// writes, each with the error of what can't be done.

#include "QuandrilCore/Platform/FileSystem/Files.h"

#include <cerrno>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Support/FakeMachine.h"

using namespace Quandril::Platform;
using Quandril::Testing::TempDir;
using Quandril::Testing::writeFile;

namespace {

TEST(Files, WholeFilesAndFolderNamesOrTheError)
{
    TempDir dir;
    const std::string file = dir.path() + "/f";
    std::string big(200'000, 'x'); // more than one read
    big.back() = 'y';
    writeFile(file, big);

    EXPECT_EQ(readFile(file), big);
    int error = 0;
    EXPECT_EQ(readFile(dir.path() + "/missing", &error), std::nullopt);
    EXPECT_EQ(error, ENOENT);
    EXPECT_EQ(readFile(dir.path(), &error), std::nullopt);
    EXPECT_EQ(error, EISDIR);

    EXPECT_EQ(readEntryNames(dir.path()), std::vector<std::string> { "f" });
    EXPECT_EQ(readEntryNames(file, &error), std::nullopt);
    EXPECT_EQ(error, ENOTDIR);

    EXPECT_TRUE(sameItem(file, dir.path() + "/./f"));
    EXPECT_FALSE(sameItem(file, dir.path()));
    EXPECT_FALSE(sameItem(file, dir.path() + "/missing"));
}

// Lines handed over one by one, whether a line lies in one piece read or spans several: the last
// one without its line feed too, a line longer than the limit passed over, and what readFile
// refuses refused alike.
TEST(Files, EachLineInOrderHoldingOnlyOneLine)
{
    TempDir dir;
    const std::string file = dir.path() + "/lines";
    const std::string spanning(100'000, 's'), tooLong(300'000, 'l'), fits(200'000, 'f');
    writeFile(file, "one\n\n" + spanning + "\n" + tooLong + "\n" + fits + "\nlast");
    std::vector<std::string> seen;
    const auto each = [&](std::string_view line) { seen.emplace_back(line); };
    EXPECT_TRUE(eachLine(file, 250'000, each));
    EXPECT_EQ(seen, (std::vector<std::string> { "one", "", spanning, fits, "last" }));
    seen.clear();
    writeFile(dir.path() + "/short", "one\nlonger than ten\ntwo\n");
    EXPECT_TRUE(eachLine(dir.path() + "/short", 10, each));
    EXPECT_EQ(seen, (std::vector<std::string> { "one", "two" }));

    ::symlink(file.c_str(), (dir.path() + "/link").c_str());
    ::mkfifo((dir.path() + "/fifo").c_str(), 0600);
    const struct {
        std::string path;
        ReadLimits limits;
        int error;
    } refusals[] = {
        { dir.path() + "/missing", {}, ENOENT }, { dir.path(), {}, EISDIR },
        { dir.path() + "/fifo", {}, EINVAL },    { dir.path() + "/link", { .followLink = false }, ELOOP },
        { file, { .maxBytes = 1000 }, EFBIG },
    };
    for (const auto& refusal : refusals) {
        seen.clear();
        int error = 0;
        EXPECT_FALSE(eachLine(refusal.path, 250'000, each, &error, refusal.limits)) << refusal.path;
        EXPECT_EQ(std::pair(error, seen.size()), std::pair(refusal.error, std::size_t(0))) << refusal.path;
    }
}

// Link texts longer than a first guess, dangling links (they take their name), and the error of a
// read or write that can't be done.
TEST(Files, LinkTextsTakenNamesAndWholeWrites)
{
    TempDir dir;
    const std::string file = dir.path() + "/f";
    writeFile(file, "x");
    const std::string longTarget = std::string(3000, 'a') + "/\xc3\xa9 \"quoted\"\nname";
    const struct {
        const char* name;
        std::string target;
    } links[] = { { "dangling", "nowhere" }, { "long", longTarget }, { "exact", std::string(256, 'b') } };
    for (const auto& link : links) {
        const std::string path = dir.path() + "/" + link.name;
        ASSERT_EQ(::symlink(link.target.c_str(), path.c_str()), 0) << link.name;
        EXPECT_EQ(linkText(path), link.target) << link.name;
        EXPECT_TRUE(nameTaken(path)) << link.name;
    }
    const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    EXPECT_EQ(linkText(folder, "long"), longTarget);
    ::close(folder);
    errno = 0;
    EXPECT_EQ(linkText(file), std::nullopt);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(linkText(dir.path() + "/missing"), std::nullopt);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_TRUE(nameTaken(file));
    EXPECT_FALSE(nameTaken(dir.path() + "/missing"));

    std::string content(1 << 20, 'z');
    content += "end";
    const int out = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(out, 0);
    EXPECT_EQ(writeAll(out, content), 0);
    EXPECT_EQ(writeAll(out, ""), 0);
    ::close(out);
    EXPECT_EQ(readFile(file), content);

    const int readOnly = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(readOnly, 0);
    EXPECT_EQ(writeAll(readOnly, "x"), EBADF);
    ::close(readOnly);
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full >= 0) {
        EXPECT_EQ(writeAll(full, content), ENOSPC);
        ::close(full);
    }
}

} // namespace
