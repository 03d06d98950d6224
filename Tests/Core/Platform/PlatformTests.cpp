// The live layers that stand in for the system services: the home folder, volumes, processes, running apps.

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "QuandrilCore/Machine/Mac.h"
#include "QuandrilCore/Platform/Basics/Token.h"
#include "QuandrilCore/Platform/FileSystem/Home.h"
#include "QuandrilCore/Platform/FileSystem/Plist.h"
#include "QuandrilCore/Platform/FileSystem/Volumes.h"
#include "QuandrilCore/Platform/Work/Process.h"
#include "QuandrilCore/Platform/Work/RunningApps.h"
#include "Support/CaseName.h"
#include "Support/FakeMachine.h"
#include "Support/QuietFork.h"
#include "Support/SystemState.h"

// Passed to posix_spawn below, so the spawned bundle runs with this process's environment.
extern char** environ;

using namespace Quandril;
using namespace Quandril::Platform;
using Quandril::Testing::CaseNamed;
using Quandril::Testing::makeFolders;
using Quandril::Testing::readFile;
using Quandril::Testing::ScopedEnv;
using Quandril::Testing::TempDir;
using Quandril::Testing::writeFile;

namespace {

// Gone, or a zombie waiting for a parent that no longer cares.
bool processEnded(pid_t pid)
{
    // A process that no longer exists has no stat file, so a failed read counts as ended.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    // The state letter sits two characters after the last ')', because the command name in
    // parentheses may itself hold ')' or spaces. For "123 (a) b) Z 1", rfind finds the ')' after
    // b, and line[close + 2] is 'Z'. The size check keeps that index inside the line.
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// Mountinfo lines: id, parent, device, root, mount point, options, optional fields such as
// "shared:40 master:2", a lone '-', then the type and the source. Octal escapes (\040 space, \134
// backslash, \011 tab) must be decoded. The last three lines are malformed: too few fields, no '-'
// separator, and a type with no source.
const char* sampleMountInfo = R"(22 27 0:21 / /proc rw,relatime - proc proc rw
27 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw
28 27 0:25 / /tmp rw,nosuid - tmpfs tmpfs rw,size=4k
29 27 8:17 / /media/me/My\040Disk rw,nosuid shared:40 master:2 - exfat /dev/sdb1 rw
30 27 254:0 /@home /home rw - btrfs /dev/vda rw
31 27 0:40 / /mnt/nas rw - nfs4 nas:/export rw
32 27 0:41 / /mnt/ssh rw - fuse.sshfs me@host:/ rw
33 27 8:1 / /boot/efi rw - vfat /dev/sda1 rw
34 27 0:42 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw
35 27 8:33 / /run/media/me/Stick rw - ext4 /dev/sdc1 rw
36 27 8:49 / /mnt/back\134slash\011tab rw - xfs /dev/sdd1 rw
37 27 0:43 / /snap/core/1 ro - squashfs /dev/loop0 ro
too few fields here
38 27 8:50 / /mnt/x rw no separator ext4 /dev/sde1 rw
39 27 8:51 / /mnt/only-type rw - ext4
)";

} // namespace

// parseMountInfo keeps file order. describeMounts gives one volume per entry in the same order, so
// entries[i] and volumes[i] describe the same line.
TEST(Volumes, ParsesMountInfoAndTellsWhichMountsAreDrives)
{
    auto entries = parseMountInfo(sampleMountInfo);
    ASSERT_EQ(entries.size(), 12u); // the three malformed lines are passed over
    // MountEntry holds the device, the root, the mount point, the type and the source, in that
    // order. The optional fields are dropped.
    EXPECT_EQ(entries[1], (MountEntry { "254:0", "/", "/", "ext4", "/dev/vda" }));
    EXPECT_EQ(entries[3], (MountEntry { "8:17", "/", "/media/me/My Disk", "exfat", "/dev/sdb1" }));
    EXPECT_EQ(entries[4].root, "/@home");
    EXPECT_EQ(entries[11].type, "squashfs");

    // The table expects the pseudo file systems, the tmpfs, /boot/efi and the read-only squashfs
    // to be hidden, and the nfs4 and sshfs mounts to be shown but not local.
    auto volumes = describeMounts(entries);
    ASSERT_EQ(volumes.size(), 12u);
    struct Expected {
        const char* path;
        bool browsable;
        bool local;
    };
    const std::vector<Expected> expected {
        { "/proc", false, true },
        { "/", true, true },
        { "/tmp", false, true },
        { "/media/me/My Disk", true, true },
        { "/home", false, true }, // the same file system as "/" again
        { "/mnt/nas", true, false },
        { "/mnt/ssh", true, false },
        { "/boot/efi", false, true },
        { "/sys/fs/cgroup", false, true },
        { "/run/media/me/Stick", true, true },
        { "/mnt/back\\slash\ttab", true, true },
        { "/snap/core/1", false, true },
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].path);
        EXPECT_EQ(entries[i].mountPoint, expected[i].path);
        EXPECT_EQ(volumes[i].path, expected[i].path);
        EXPECT_EQ(volumes[i].browsable, expected[i].browsable);
        EXPECT_EQ(volumes[i].local, expected[i].local);
        // Only "/" is taken as the startup volume here, because no home is passed.
        EXPECT_EQ(volumes[i].isRoot, std::string(expected[i].path) == "/");
    }
    // The name is the mount point's last component, with its escapes already decoded.
    EXPECT_EQ(volumes[3].name, "My Disk");

    // The startup volume stays even where it is a container's overlay.
    EXPECT_EQ(describeMounts(parseMountInfo("1 0 0:30 / / rw - overlay overlay rw\n")).at(0).browsable, true);
}

// The volumes a mount table shows, "path (startup)" for the startup one, with the home where it is.
struct StartupTable {
    const char* name;
    std::string mountInfo;
    std::string home;
    std::vector<std::string> shown;
};

class StartupVolume : public ::testing::TestWithParam<StartupTable> {};

TEST_P(StartupVolume, HoldsTheHomeAndEachFileSystemIsShownOnce)
{
    const auto& row = GetParam();
    std::vector<std::string> shown;
    // A browsable or isRoot value that isn't reported counts as false, so only volumes positively
    // marked browsable are listed.
    for (const auto& volume : describeMounts(parseMountInfo(row.mountInfo), row.home))
        if (volume.browsable.value_or(false))
            shown.push_back(volume.path + (volume.isRoot.value_or(false) ? " (startup)" : ""));
    EXPECT_EQ(shown, row.shown);
}

// With a home, the startup mark follows the file system that holds it. It falls back to "/" when
// the home is on a network mount. Devices repeated across lines are shown once: the two subvolumes
// on 0:35 collapse into "/", and sda2's first mount at /srv gives way to /home/me. Of two mounts
// at /home, only the later one is listed.
INSTANTIATE_TEST_SUITE_P(
    Volumes, StartupVolume,
    ::testing::Values(StartupTable { "HomeOnItsOwnFileSystem",
                                     "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n2 1 8:2 / /home rw - ext4 /dev/sda2 rw\n",
                                     "/home/me",
                                     { "/", "/home (startup)" } },
                      StartupTable {
                          "BtrfsSubvolumesOfOneFileSystem",
                          "1 0 0:35 /root / rw - btrfs /dev/vda3 rw\n2 1 0:35 /home /home rw - btrfs /dev/vda3 rw\n",
                          "/home/me",
                          { "/ (startup)" } },
                      StartupTable { "TheHomeFileSystemMountedFirstElsewhere",
                                     "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n2 1 8:2 / /srv rw - ext4 /dev/sda2 rw\n"
                                     "3 1 8:2 /me /home/me rw - ext4 /dev/sda2 rw\n",
                                     "/home/me",
                                     { "/", "/home/me (startup)" } },
                      StartupTable { "AHomeInATmpfs",
                                     "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n2 1 0:40 / /home rw - tmpfs tmpfs rw\n",
                                     "/home/me",
                                     { "/", "/home (startup)" } },
                      StartupTable { "AHomeOnTheNetworkLeavesTheTop",
                                     "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n2 1 0:41 / /home rw - nfs4 nas:/home rw\n",
                                     "/home/me",
                                     { "/ (startup)", "/home" } },
                      StartupTable { "AMountCoveredByALaterOne",
                                     "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n2 1 8:2 / /home rw - ext4 /dev/sda2 rw\n"
                                     "3 2 8:3 / /home rw - ext4 /dev/sda3 rw\n",
                                     "/home/me",
                                     { "/", "/home (startup)" } }),
    CaseNamed {});

// drivesFrom drops volumes reported as not browsable or not local, and those whose total is zero
// or unknown. It keeps a volume that reports neither flag.
TEST(Volumes, DrivesFromVolumeValues)
{
    // path, name, isRoot, total, importantFree, free, browsable, local
    const std::vector<Volume> volumes {
        { "/hidden", {}, {}, 1000, {}, {}, false, {} },
        { "/remote", {}, {}, 1000, {}, {}, {}, false },
        { "/zero", {}, {}, 0, {}, {}, {}, {} },
        { "/unsized", {}, {}, {}, {}, {}, {}, {} },
        { "/media/me/Unreported", {}, {}, 1000, {}, {}, {}, {} }, // neither browsable nor local reported: kept
        { "/", "Root", true, 1000, 500, 300, {}, {} },
        { "/more-strict", {}, {}, 1000, 100, 300, true, true },
    };
    // DriveInfo holds the name, path, startup flag, total, free and strict free. The name falls
    // back to the last path component, and missing byte counts become 0. For /more-strict,
    // importantFree 100 is below free 300, so its free is raised to 300 and never falls below the
    // strict figure. For Root, 500 and 300 pass through unchanged.
    EXPECT_EQ(drivesFrom(volumes),
              (std::vector<DriveInfo> {
                  { "Unreported", "/media/me/Unreported", false, 1000, 0, 0 },
                  { "Root", "/", true, 1000, 500, 300 },
                  { "more-strict", "/more-strict", false, 1000, 300, 300 },
              }));
    // Without a name, "/" has no last component and is named "/" itself.
    EXPECT_EQ(drivesFrom({ { "/", {}, {}, 1000, {}, {}, {}, {} } }).at(0).name, "/");
}

// Checks only invariants that must hold on any machine the test runs on: every drive is sized,
// free is never below strict free, neither figure is negative, and at most one drive is the
// startup one.
TEST(Volumes, LiveDrivesAreSane)
{
    TempDir home;
    auto drives = Mac("", home.path(), std::nullopt).drives();
    int startups = 0;
    for (const auto& drive : drives) {
        EXPECT_GT(drive.totalBytes, 0) << drive.path;
        EXPECT_GE(drive.freeBytes, drive.strictFreeBytes) << drive.path;
        EXPECT_GE(drive.strictFreeBytes, 0) << drive.path;
        startups += drive.isStartup ? 1 : 0;
    }
    EXPECT_LE(startups, 1);
}

TEST(Process, RunsAndBoundsTheWait)
{
    using namespace std::chrono_literals;
    // With sh -c, the first argument after the script becomes $0. The quoted "$1" keeps "one two"
    // as one word, so the output is "zero one two\n".
    EXPECT_EQ(runProcess("/bin/sh", { "-c", "echo $0 \"$1\"", "zero", "one two" }), "zero one two\n");
    // A program that can't be started gives no output rather than an empty string.
    EXPECT_EQ(runProcess("/no/such/program", {}), std::nullopt);
    // A program still running at the limit gives nothing, even though it has written no output
    // yet.
    EXPECT_EQ(runProcess("/bin/sh", { "-c", "sleep 30" }, 200ms), std::nullopt);
    // A program that closes its output and keeps running is waited for only until the limit.
    EXPECT_EQ(runProcess("/bin/sh", { "-c", "exec >&-; sleep 30" }, 200ms), std::nullopt);

    // What the program started goes with it when the limit passes.
    TempDir dir;
    // The shell writes its own pid, then the pid of a background sleep, into the file named by $0,
    // and then waits.
    const std::string pids = dir.path() + "/pids";
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(runProcess("/bin/sh", { "-c", "echo $$ > \"$0\"; sleep 30 & echo $! >> \"$0\"; wait", pids }, 300ms),
              std::nullopt);
    // Well under the 30 seconds of sleep, so the wait really was cut off at the limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    std::istringstream lines(readFile(pids));
    pid_t shell = 0, sleeper = 0;
    ASSERT_TRUE(lines >> shell >> sleeper);
    // The shell is the process runProcess started, so it must already be gone when the call
    // returns.
    EXPECT_TRUE(processEnded(shell));
    // Reaped whenever the machine gets to it: a busy one may take longer than a second.
    for (const auto giveUp = std::chrono::steady_clock::now() + 20s;
         !processEnded(sleeper) && std::chrono::steady_clock::now() < giveUp;)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(processEnded(sleeper));
}

// isExecutableFile follows links. Folders, dangling links and missing paths are never executable.
TEST(Process, ExecutableFiles)
{
    TempDir dir;
    const std::string tool = dir.path() + "/tool", plain = dir.path() + "/plain", folder = dir.path() + "/folder";
    writeFile(tool, "#!/bin/sh\n");
    ::chmod(tool.c_str(), 0755);
    writeFile(plain, "text");
    makeFolders(folder);
    ASSERT_EQ(::symlink(tool.c_str(), (dir.path() + "/link").c_str()), 0);
    ASSERT_EQ(::symlink("missing", (dir.path() + "/dangling").c_str()), 0);

    // Running as root, the plain file's row accepts whatever the call returns, so only runs as
    // another user check that a file without execute bits is refused.
    for (const auto& [path, executable] : { std::pair { tool, true },
                                            { dir.path() + "/link", true },
                                            { folder, false },
                                            { dir.path() + "/dangling", false },
                                            { dir.path() + "/missing", false },
                                            { plain, ::geteuid() == 0 && isExecutableFile(plain) } })
        EXPECT_EQ(isExecutableFile(path), executable) << path;
}

// appBundleOf gives the innermost folder ending in ".app" that holds Contents/MacOS, ignoring a "
// (deleted)" suffix on the path. A bundle named only ".app", a path missing the Contents level,
// and an ".application" folder give nothing.
TEST(RunningApps, BundleOfAnExecutable)
{
    struct Case {
        const char* executable;
        std::optional<std::string> bundle;
    };
    const std::vector<Case> cases {
        { "/Applications/X.app/Contents/MacOS/X", "/Applications/X.app" },
        { "/Apps/My App.app/Contents/Frameworks/Helper.app/Contents/MacOS/Helper",
          "/Apps/My App.app/Contents/Frameworks/Helper.app" },
        { "/Apps/X.app/Contents/MacOS/X (deleted)", "/Apps/X.app" },
        { "/Apps/.app/Contents/MacOS/x", std::nullopt },
        { "/usr/bin/sleep", std::nullopt },
        { "/Apps/X.app/MacOS/X", std::nullopt },
        { "/Apps/X.application/Contents/MacOS/X", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(appBundleOf(c.executable), c.bundle) << c.executable;
}

TEST(RunningApps, FindsARunningBundle)
{
    TempDir dir;
    // A copy of /bin/sleep placed inside a bundle, with an Info.plist that carries the identifier
    // to look for.
    const std::string bundle = dir.path() + "/Sleeper.app";
    const std::string executable = bundle + "/Contents/MacOS/sleeper";
    std::string sleep = readFile("/bin/sleep");
    if (sleep.empty())
        GTEST_SKIP() << "no /bin/sleep to run";
    writeFile(executable, sleep);
    ::chmod(executable.c_str(), 0755);
    writeFile(bundle + "/Contents/Info.plist",
              plistData({ { "CFBundleIdentifier", "com.example.quandril-sleeper" } }, PlistFormat::xml));

    std::vector<char*> argv { const_cast<char*>(executable.c_str()), const_cast<char*>("30"), nullptr };
    pid_t pid = 0;
    // Started with argument 30, so it is still running when the running bundles are read.
    ASSERT_EQ(posix_spawn(&pid, executable.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    // Read before the kill. The second read, after the child is reaped, must no longer find it.
    auto found = runningBundleIDs();
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    EXPECT_TRUE(found.contains("com.example.quandril-sleeper"));
    EXPECT_FALSE(runningBundleIDs().contains("com.example.quandril-sleeper"));
}

// A folder laid out as /proc is: one folder per process, with its executable's link, its
// arguments, its control groups and its root.
struct ProcessSpec {
    ProcessSpec(std::string pid, std::string exe, std::string cmdline,
                std::string cgroup = "0::/user.slice/user-1000.slice/session-2.scope\n",
                std::optional<std::string> flatpakInfo = std::nullopt, bool cmdlineIsPipe = false)
        : pid(std::move(pid))
        , exe(std::move(exe))
        , cmdline(std::move(cmdline))
        , cgroup(std::move(cgroup))
        , flatpakInfo(std::move(flatpakInfo))
        , cmdlineIsPipe(cmdlineIsPipe)
    {
    }

    std::string pid;
    std::string exe;
    std::string cmdline;
    std::string cgroup;
    std::optional<std::string> flatpakInfo;
    // When true, cmdline is a FIFO with no writer, so a reader that opened it blocking would hang
    // the test.
    bool cmdlineIsPipe;
};

// Builds <proc>/<pid> with exe as a link to spec.exe, whose target need not exist. Beside it goes
// a "<pid>-root" folder, linked from root, which holds .flatpak-info when one is given.
void lay(const TempDir& proc, const ProcessSpec& spec)
{
    const std::string folder = proc.path() + "/" + spec.pid;
    makeFolders(folder);
    ASSERT_EQ(::symlink(spec.exe.c_str(), (folder + "/exe").c_str()), 0);
    if (spec.cmdlineIsPipe)
        ASSERT_EQ(::mkfifo((folder + "/cmdline").c_str(), 0600), 0);
    else
        writeFile(folder + "/cmdline", spec.cmdline);
    writeFile(folder + "/cgroup", spec.cgroup);
    makeFolders(folder + "-root");
    ASSERT_EQ(::symlink((folder + "-root").c_str(), (folder + "/root").c_str()), 0);
    if (spec.flatpakInfo)
        writeFile(folder + "-root/.flatpak-info", *spec.flatpakInfo);
}

// The expected set, by pid: 100 matches by its exe path, and 101 by its script in argv[1]. 102
// matches by the launcher's folder, since the binary's name differs. 103 is named from its
// .flatpak-info, and 104 by its snap control group. 105 matches once " (deleted)" is dropped,
// without reading its pipe. 106's cgroup and garbled info name nothing, 107 matches no launcher,
// and "never" isn't running.
TEST(RunningApps, LinuxProcessesByProgramSandboxAndControlGroup)
{
    using namespace std::string_literals;
    TempDir proc;
    const std::vector<ProcessSpec> processes {
        { "100", "/opt/app/app-bin", "app-bin\0--flag\0"s },
        // An interpreter running the entry's script.
        { "101", "/usr/bin/python3", "python3\0/usr/share/tool/tool.py\0"s },
        // A launcher script started a binary beside it under another name.
        { "102", "/opt/google/chrome/chrome", "/opt/google/chrome/chrome\0--type=renderer\0"s },
        { "103", "/app/bin/gimp", "gimp\0"s, "0::/user.slice/app-flatpak-org.gimp.GIMP-5.scope\n",
          "[Application]\nname=org.gimp.GIMP\nruntime=runtime/org.gnome.Platform\n" },
        { "104", "/snap/spotify/80/usr/share/spotify/spotify", "spotify\0"s,
          "0::/user.slice/user-1000.slice/user@1000.service/app.slice/snap.spotify.spotify-1234.scope\n" },
        // Its arguments' file is a pipe, which is never waited on; its binary was replaced.
        { "105", "/opt/mine/mine (deleted)", "", "", std::nullopt, true },
        { "106", "/usr/bin/bash", "bash\0"s, "0::/foo.snap.x.y\n", std::string("\0garbage", 8) },
        { "107", "/usr/bin/other", "other\0"s },
    };
    for (const auto& process : processes)
        lay(proc, process);
    // Entries that aren't numbered process folders, which the scan must pass over.
    writeFile(proc.path() + "/108", "a file where a process folder belongs");
    makeFolders(proc.path() + "/self");

    const std::vector<AppLauncher> launchers {
        { "app", { "/opt/app/app-bin" }, { "app-bin" }, { "/opt/app" } },
        { "tool", { "/usr/share/tool/tool.py" }, { "tool.py" }, {} },
        { "google-chrome",
          { "/usr/bin/google-chrome-stable", "/opt/google/chrome/google-chrome" },
          { "google-chrome-stable", "google-chrome" },
          { "/opt/google/chrome" } },
        { "mine", { "/opt/mine/mine" }, { "mine" }, {} },
        { "never", { "/opt/never/never" }, { "never" }, { "/opt/never" } },
    };
    EXPECT_EQ(runningLinuxApps(proc.path(), launchers),
              (std::set<std::string> { "app", "tool", "google-chrome", "org.gimp.GIMP", "spotify", "mine" }));
    // A proc folder that doesn't exist gives an empty set rather than failing.
    EXPECT_TRUE(runningLinuxApps(proc.path() + "/missing", launchers).empty());
}

TEST(RunningApps, SnapOfAControlGroup)
{
    // A snap name is the text after "snap." up to the next dot, in a path segment that begins with
    // "snap.". Any line of a multi-line cgroup file counts. "snapd.", a "snap." in the middle of a
    // segment, an empty name and empty text give nothing.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases {
        { "0::/user.slice/user-1000.slice/user@1000.service/app.slice/snap.code.code-77.scope\n", "code" },
        { "12:pids:/user.slice/x\n1:name=systemd:/system.slice/snap.lxd.daemon.service\n", "lxd" },
        { "0::/system.slice/snapd.service\n", std::nullopt },
        { "0::/user.slice/foo.snap.x.y\n", std::nullopt },
        { "0::/snap..x\n", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& [cgroup, snap] : cases)
        EXPECT_EQ(snapOfControlGroup(cgroup), snap) << cgroup;
}

// homeFolder takes HOME only when it is an absolute path to an existing folder, returned with
// links resolved. Otherwise it uses the user database's home.
TEST(Home, HomeVariableWhenItNamesAFolderElseTheUserDatabase)
{
    TempDir dir;
    const std::string home = dir.path() + "/home";
    makeFolders(home);
    writeFile(dir.path() + "/file", "not a folder");
    ASSERT_EQ(::symlink(home.c_str(), (dir.path() + "/link").c_str()), 0);
    const passwd* user = ::getpwuid(::getuid());
    ASSERT_NE(user, nullptr);
    char resolved[PATH_MAX];
    // Resolved so that a database home reached through a link compares equal to what homeFolder
    // returns.
    const std::string database = ::realpath(user->pw_dir, resolved) ? resolved : user->pw_dir;
    struct Row {
        std::optional<std::string> variable;
        std::string home;
    };
    std::vector<Row> rows {
        { home, home },
        { dir.path() + "/link", home },
        { std::nullopt, database },
        { "", database },
        { "relative/home", database },
        { dir.path() + "/missing", database },
        { dir.path() + "/file", database },
    };
    // A folder others may write, /tmp say, or a group of others: whoever writes there could make our
    // Trash and history before we do, so it is no home, though it is ours, also through a link. A
    // folder that a umask of 002 left writable by the user's own private group is (the group named as
    // the user, as `adduser` makes it; another group can be given only by root).
    const group* own = ::getgrgid(::getegid());
    // True only when the effective group is the user's primary group and is named after the user.
    const bool privateGroup = own && std::string(own->gr_name) == user->pw_name && user->pw_gid == ::getegid();
    const struct {
        const char* name;
        mode_t mode;
        std::optional<gid_t> group;
        bool home;
    } modes[] = { { "shared", 01777, std::nullopt, false },
                  { "group", 0775, 4242, false },
                  { "own-group", 0775, std::nullopt, privateGroup } };
    for (const auto& mode : modes) {
        const std::string open = dir.path() + "/" + mode.name;
        makeFolders(open);
        ASSERT_EQ(::chmod(open.c_str(), mode.mode), 0);
        ASSERT_EQ(::symlink(open.c_str(), (open + "-link").c_str()), 0);
        // Only root may give a folder to group 4242. Elsewhere chown fails and the row is left
        // out.
        if (mode.group && ::chown(open.c_str(), static_cast<uid_t>(-1), *mode.group) != 0)
            continue;
        rows.push_back({ open, mode.home ? open : database });
        rows.push_back({ open + "-link", mode.home ? open : database });
    }
    // Another user's home kept by `sudo -E`: followed only when we own it, also through a link of
    // ours. Only root can give a folder away; elsewhere these rows are left out.
    const std::string foreign = dir.path() + "/foreign";
    makeFolders(foreign);
    ASSERT_EQ(::symlink(foreign.c_str(), (dir.path() + "/foreign-link").c_str()), 0);
    // Succeeds only as root. Elsewhere there is no foreign-owned folder to test.
    if (::chown(foreign.c_str(), ::geteuid() + 1000, ::getegid()) == 0) {
        rows.push_back({ foreign, database });
        rows.push_back({ dir.path() + "/foreign-link", database });
    }
    // Each row sets or unsets HOME for its scope. Both homeFolder and Mac::real().home must agree
    // with the expected home.
    for (const auto& row : rows) {
        ScopedEnv variable("HOME", row.variable);
        EXPECT_EQ(homeFolder(), row.home) << row.variable.value_or("(unset)");
        EXPECT_EQ(Mac::real().home, row.home) << row.variable.value_or("(unset)");
    }
}

// A forked child draws tokens of its own, not the ones its parent draws next: a run the child began
// and the parent's next run never share a key.
TEST(Token, AForkedChildDrawsItsOwn)
{
    (void)Token::random(); // the parent's engine is under way before the fork
    // The child's token travels back to the parent through this pipe.
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const pid_t child = Testing::quietFork();
    ASSERT_NE(child, -1);
    // The child draws, writes its token and leaves through _exit, so it runs none of the parent's
    // exit handlers or test teardown.
    if (child == 0) {
        const std::string drawn = Token::random().text();
        const bool written = ::write(pipe[1], drawn.data(), drawn.size()) == static_cast<ssize_t>(drawn.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(pipe[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // One byte is kept back, so the buffer stays zero-terminated even when the read fills it.
    char buffer[64] = {};
    const ssize_t count = ::read(pipe[0], buffer, sizeof buffer - 1);
    ::close(pipe[0]);
    // A child that failed to write, or wrote nothing, would make the comparison below pass without
    // meaning anything.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0 && count > 0);
    // The parent's next draw is compared with the child's. Had the child copied the parent's
    // engine state, the two would be equal.
    EXPECT_NE(std::string(buffer, static_cast<std::size_t>(count)), Token::random().text());
}
