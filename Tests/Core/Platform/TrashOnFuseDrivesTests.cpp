// Drives whose file systems have no owners or modes of their own (NTFS through ntfs-3g, exFAT
// through exfat-fuse) show every folder 0777: their Trash is used as trash-put and gio use it. Each
// drive is an image file mounted in a mount namespace of this process's own.

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "QuandrilCore/Cleaning/Cleaner.h"
#include "QuandrilCore/Platform/Basics/Token.h"
#include "QuandrilCore/Platform/FileSystem/Probe.h"
#include "QuandrilCore/Platform/FileSystem/Volumes.h"
#include "QuandrilCore/Platform/Trash/Trash.h"
#include "Support/LiveHome.h"
#include "Support/OwnMounts.h"
#include "Support/PutBackScene.h"
#include "Support/QuietFork.h"
#include "Support/TrashClient.h"

using namespace Quandril;
using namespace Quandril::Testing;
using Status = CleanResult::Status;
namespace fs = std::filesystem;

namespace {

// Before main, while the process has one thread.
const bool ownMounts = enterOwnMounts();

bool installed(const std::string& path)
{
    return ::access(path.c_str(), X_OK) == 0;
}

struct Format {
    const char* name;
    std::vector<std::string> make;  // the image's path follows
    std::vector<std::string> mount; // the device and the mount point follow
    bool onLoop;                    // it mounts only a block device: the image's loop device
    bool wholeSeconds;              // it keeps no finer times
};

// A drive of the format on a sparse image, mounted for as long as the value lives.
class FuseDrive {
public:
    FuseDrive(const Format& format, const std::string& folder)
        : image_(folder + "/drive.img")
        , top_(folder + "/drive")
    {
        fs::create_directory(top_);
        writeFile(image_, "");
        if (::truncate(image_.c_str(), 64 << 20) != 0)
            throw std::runtime_error("can't size " + image_);
        auto make = format.make;
        make.push_back(image_);
        if (!runTool(make))
            throw std::runtime_error(std::string("can't make an ") + format.name + " drive");
        std::string device = image_;
        if (format.onLoop) {
            const auto loop = runTool({ "losetup", "--find", "--show", image_ });
            if (!loop || loop->size() < 2)
                throw std::runtime_error("can't set up a loop device for " + image_);
            loop_ = device = loop->substr(0, loop->size() - 1);
        }
        auto mount = format.mount;
        mount.push_back(device);
        mount.push_back(top_);
        if (!runTool(mount))
            throw std::runtime_error(std::string("can't mount an ") + format.name + " drive");
        mounted_ = true;
    }
    ~FuseDrive()
    {
        // The FUSE daemon ends with its mount.
        if (mounted_ && ::umount2(top_.c_str(), 0) != 0)
            ::umount2(top_.c_str(), MNT_DETACH);
        if (!loop_.empty())
            runTool({ "losetup", "--detach", loop_ });
    }
    FuseDrive(const FuseDrive&) = delete;
    FuseDrive& operator=(const FuseDrive&) = delete;

    const std::string& top() const { return top_; }

private:
    std::string image_, top_, loop_;
    bool mounted_ = false;
};

class TrashOnFuseDrive : public ::testing::TestWithParam<Format> {};

TEST_P(TrashOnFuseDrive, IsUsedAsTheOtherTrashClientsUseIt)
{
    NEEDS_TRASH_CLI();
    const Format& format = GetParam();
    if (!ownMounts)
        GTEST_SKIP() << "mounting needs root and a mount namespace of its own";
    if (!installed(format.make.front()) || !installed(format.mount.front()))
        GTEST_SKIP() << format.mount.front() << " or " << format.make.front()
                     << " isn't installed (scripts/install-deps installs them)";
    if (::access("/dev/fuse", R_OK | W_OK) != 0)
        GTEST_SKIP() << "no /dev/fuse here";
    LiveHome h;
    TempDir place;
    const FuseDrive drive(format, place.path());
    const std::string trash = drive.top() + "/.Trash-" + std::to_string(::getuid());
    for (const char* name : { "a.txt", "b.txt", "c.txt" })
        writeFile(drive.top() + "/" + name, name);
    struct stat info {};
    ASSERT_EQ(::stat(drive.top().c_str(), &info), 0);
    ASSERT_EQ(info.st_mode & 0777, 0777u) << "the drive's folders show their default modes";

    // A try that fails leaves no Trash folder behind.
    const Platform::TrashMover failing = [](const std::string&, const std::string&) {
        throw std::system_error(EIO, std::generic_category(), "disk trouble");
    };
    EXPECT_THROW(Platform::moveToTrash(drive.top() + "/a.txt", h.dir.path() + "/home", failing), std::system_error);
    EXPECT_FALSE(present(trash));

    // The engine's Trash folder, though it shows 0777, is the user's, and the other clients share it.
    std::string arrived;
    ASSERT_NO_THROW(arrived = h.trashed("a", drive.top() + "/a.txt", {}, true));
    EXPECT_EQ(arrived, trash + "/files/a.txt");
    ASSERT_EQ(::stat(trash.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0777u);
    ASSERT_TRUE(runTool({ "trash-put", drive.top() + "/b.txt" }));
    EXPECT_EQ(readFile(trash + "/files/b.txt"), "b.txt");
    std::vector<std::string> listed { drive.top() + "/a.txt", drive.top() + "/b.txt" };
    if (haveTool("gio")) {
        ASSERT_TRUE(runTool({ "gio", "trash", drive.top() + "/c.txt" }));
        EXPECT_EQ(readFile(trash + "/files/c.txt"), "c.txt");
        listed.push_back(drive.top() + "/c.txt");
    }
    EXPECT_EQ(h.listed(drive.top()), listed);

    const auto result = Cleaner::undo("a", h.mac, false);
    EXPECT_EQ(result.status, Status::done) << result.detail;
    EXPECT_EQ(readFile(drive.top() + "/a.txt"), "a.txt");

    // A move killed at the write of its record leaves the record empty, which the next move takes
    // only where the drive's times prove it was made with the move's lock: on a drive that keeps whole
    // seconds one of another client's, yet to be written, looks the same, and it stays.
    writeFile(drive.top() + "/d.txt", "d.txt");
    killedWritingTheRecord(drive.top() + "/d.txt", h.dir.path() + "/home");
    ASSERT_EQ(readFile(trash + "/info/d.txt.trashinfo"), "");
    writeFile(drive.top() + "/e.txt", "e.txt");
    ASSERT_NO_THROW(Platform::moveToTrash(drive.top() + "/e.txt", h.dir.path() + "/home"));
    if (format.wholeSeconds) {
        EXPECT_TRUE(present(trash + "/info/d.txt.trashinfo"));
    }
    EXPECT_EQ(readFile(drive.top() + "/d.txt"), "d.txt");
}

// The name of a probe file of a process that has ended.
std::string endedProcessesProbe()
{
    int ends[2];
    if (::pipe(ends) != 0)
        return {};
    const pid_t child = quietFork();
    if (child == 0) {
        const std::string name = Platform::probeName();
        (void)!::write(ends[1], name.data(), name.size());
        std::_Exit(0);
    }
    ::close(ends[1]);
    char name[512];
    const ssize_t size = ::read(ends[0], name, sizeof name);
    ::close(ends[0]);
    ::waitpid(child, nullptr, 0);
    return std::string(name, size > 0 ? std::size_t(size) : 0);
}

// The probe name with its field `field` (0 the user, 1 the machine, 2 the boot) set to `value`.
std::string withField(const std::string& name, int field, const std::string& value)
{
    std::size_t from = std::string(".gorrin-probe-").size();
    for (int i = 0; i < field; ++i)
        from = name.find('-', from) + 1;
    return name.substr(0, from) + value + name.substr(name.find('-', from));
}

TEST_P(TrashOnFuseDrive, KeepsNoProbeFileAKillLeftButOnlyOurs)
{
    const Format& format = GetParam();
    if (!ownMounts || !installed(format.make.front()) || !installed(format.mount.front())
        || ::access("/dev/fuse", R_OK | W_OK) != 0)
        GTEST_SKIP() << "mounting a FUSE drive needs root, a mount namespace of its own and " << format.mount.front();
    TempDir place;
    const FuseDrive drive(format, place.path());
    const std::string ended = endedProcessesProbe();
    ASSERT_FALSE(ended.empty());
    const std::string other = "0123456789abcdef0123456789abcdef";
    const struct {
        std::string name;
        char kind; // f: a file of a probe's size, e: empty, b: larger than any probe, d: a folder
        bool stays;
    } rows[] = {
        { ended, 'f', false },
        { withField(ended, 2, other), 'e', false }, // an earlier boot of this machine
        { Platform::probeName(), 'f', true },       // this process's, alive
        { withField(ended, 0, std::to_string(::geteuid() + 1)), 'e', true },
        { withField(withField(ended, 2, other), 1, other), 'e', true }, // another machine's
        { withField(ended, 3, "1"), 'e', true },                        // a process-id namespace not this one
        { ended + "x", 'e', true },
        { ".gorrin-probe-" + Platform::Token::random().text(), 'e', true },
        { endedProcessesProbe(), 'b', true },
        { endedProcessesProbe(), 'd', true },
    };
    for (const auto& row : rows) {
        const std::string path = drive.top() + "/" + row.name;
        if (row.kind == 'd')
            fs::create_directory(path);
        else
            writeFile(path, "");
        if (row.kind == 'f' || row.kind == 'b')
            fs::resize_file(path, (1 << 20) + (row.kind == 'b' ? 1 : 0));
    }
    Platform::keepsHoles(drive.top());
    for (const auto& row : rows)
        EXPECT_EQ(present(drive.top() + "/" + row.name), row.stays) << row.name << " (" << row.kind << ")";
    // Nor does asking leave a probe of its own.
    EXPECT_FALSE(Platform::mountedReadOnly(drive.top() + "/x"));
    std::size_t probes = 0;
    for (const auto& entry : fs::directory_iterator(drive.top()))
        probes += entry.path().filename().string().starts_with(".gorrin-probe-");
    EXPECT_EQ(probes, std::count_if(std::begin(rows), std::end(rows), [](const auto& row) { return row.stays; }));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, TrashOnFuseDrive,
    ::testing::Values(Format { "NTFS", { "/usr/sbin/mkntfs", "-F", "-Q", "-q" }, { "/usr/bin/ntfs-3g" }, false, false },
                      Format { "exFAT", { "/usr/sbin/mkfs.exfat" }, { "/usr/sbin/mount.exfat-fuse" }, true, true }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
