// A clean-up killed at any point: the next use of History settles each step it began and never
// finished, so History names exactly what left its place, with its bytes, Put Back brings all of it
// home, no Trash record stays without its item, and a move that is run again goes on from the
// checked copy it made. Kills come in a forked child: before each file operation, and right after
// each rename and each sync (a History line, a copy's name). This executable moves into a mount namespace of its
// own before any test runs.

#include <algorithm>
#include <atomic>
#include <csignal>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "QuandrilCore/Cleaning/Cleaner.h"
#include "QuandrilCore/Cleaning/History/HistoryReader.h"
#include "QuandrilCore/Machine/FileHelpers.h"
#include "QuandrilCore/Platform/FileSystem/PathText.h"
#include "Support/CleanerFixtures.h"
#include "Support/FakeMachine.h"
#include "Support/FaultyFileOps.h"
#include "Support/LiveHome.h"
#include "Support/LoopDrive.h"
#include "Support/OwnMounts.h"
#include "Support/PulledDrive.h"
#include "Support/QuietFork.h"
#include "Support/TrashClient.h"
#include "Support/TreeSnapshot.h"

using namespace Quandril;
using namespace Quandril::Testing;
using Status = CleanResult::Status;

namespace {

// Before main, while the process has one thread.
const bool ownMounts = enterOwnMounts();

// The kill points still to pass before the process kills itself; none is counted while 0.
std::atomic<int> ticksLeft { 0 };
// The same for files removed (a folder's own removal not counted), and for renames.
std::atomic<int> unlinksLeft { 0 };
std::atomic<int> renamesLeft { 0 };
// Whether each file removed is a kill point too.
bool unlinksKill = false;

// The syncs still to pass before the process tells `pausedPipe` and waits to be killed.
std::atomic<int> pauseLeft { 0 };
int pausedPipe = -1;

void tick(std::atomic<int>& left)
{
    if (left.load() > 0 && left.fetch_sub(1) == 1)
        ::raise(SIGKILL);
}

template <typename Function>
Function real(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

} // namespace

// Each sync is a kill point once it returns: what it made sure of is on the disk, what follows isn't.
extern "C" int fdatasync(int fd)
{
    static const auto next = real<int (*)(int)>("fdatasync");
    const int result = next(fd);
    tick(ticksLeft);
    if (pauseLeft.load() > 0 && pauseLeft.fetch_sub(1) == 1) {
        (void)!::write(pausedPipe, "p", 1);
        for (;;)
            ::pause();
    }
    return result;
}

extern "C" int syncfs(int fd)
{
    static const auto next = real<int (*)(int)>("syncfs");
    const int result = next(fd);
    tick(ticksLeft);
    return result;
}

// A rename is one too: the item stands at its new name before anything notes it.
extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags)
{
    static const auto next = real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    const int result = next(fromFolder, from, toFolder, to, flags);
    tick(ticksLeft);
    tick(renamesLeft);
    return result;
}

// Where no-replace renames are refused, a move claims its place first and renames onto the claim:
// the kill point before that rename finds the claim made and the item where it was.
std::atomic<int> claimsLeft { 0 };

extern "C" int renameat(int fromFolder, const char* from, int toFolder, const char* to)
{
    static const auto next = real<int (*)(int, const char*, int, const char*)>("renameat");
    tick(ticksLeft);
    tick(claimsLeft);
    return next(fromFolder, from, toFolder, to);
}

extern "C" int unlinkat(int folder, const char* name, int flags)
{
    static const auto next = real<int (*)(int, const char*, int)>("unlinkat");
    if (flags == 0) {
        tick(unlinksLeft);
        if (unlinksKill)
            tick(ticksLeft);
    }
    return next(folder, name, flags);
}

namespace {

const auto longAgo = std::chrono::system_clock::now() - std::chrono::hours(24 * 400);

// One kind of clean-up on a machine of its own.
struct Scene {
    FakeMachine machine;
    std::optional<LiveHome> live;     // the real Trash, with its records, instead of the fake one
    std::optional<Mounted> drive;     // the originals on a drive of their own, trashed into its Trash
    std::unique_ptr<LoopDrive> exfat; // the same, on exFAT through FUSE
    std::string driveTrash;
    Catalog catalog = guardedCatalog();
    CleanOptions options = optionsWith(nullptr);
    std::string id;
    std::string watched; // the folder the originals lie in
    std::optional<Mounted> historyDisk;
    bool unlinksKill = false;
    std::int64_t bytesBefore = 0; // what the originals took before the clean-up

    Mac mac() const { return live ? live->mac : machine.mac(); }
    std::string at(const std::string& display) const
    {
        return live ? live->at(display.substr(2)) : machine.at(display);
    }
    std::string trashFiles() const
    {
        if (!driveTrash.empty())
            return driveTrash + "/files";
        return live ? live->trash() + "/files" : machine.at("~/.Trash");
    }
};

struct Kind {
    const char* name;
    std::function<void(Scene&)> build;
    bool moves = false;   // copies to a drive first
    bool rerun = false;   // a rerun goes on from a copy History names
    bool removes = false; // deletes for good
    bool fuse = false;    // a drive through FUSE: Put Back is cut short once between a claim and its move first
};

void fourCaches(Scene& s)
{
    for (const char* name : { "a/1.bin", "a/sub/2.bin", "b b/3.bin", "c\u00e9/4.bin", "d/5.bin" })
        writeFile(s.at(std::string("~/Library/Caches/") + name), std::string(3000, 'x'));
    auto caches = place("caches", "~/Library/Caches/*");
    caches.tier = Tier::rebuilds;
    caches.action = Action::trash();
    s.catalog.places = { caches };
    s.id = "caches";
    s.watched = s.at("~/Library/Caches");
}

// What the originals take, each measured on its own, as a clean-up measures them.
std::int64_t originalBytes(const Scene& s)
{
    std::int64_t bytes = 0;
    for (const auto& name : sortedNames(s.watched))
        for (const auto& [path, usage] : s.mac().usageOf({ s.watched + "/" + name }))
            bytes += usage.bytes;
    return bytes;
}

// History's disk has blocks free but no inode: its file takes lines, no run marker can be made.
void noMarkerFits(Scene& s)
{
    s.historyDisk.emplace(Platform::parentOf(History::path(s.mac())), std::string(), "size=1m,nr_inodes=2");
    writeFile(History::path(s.mac()), "");
}

void tripToMove(Scene& s)
{
    s.machine.file("~/Movies/Trip/clip.mov", 5000).modified("~/Movies/Trip/clip.mov", longAgo);
    s.machine.file("~/Movies/Trip/more/notes.txt", 30).modified("~/Movies/Trip/more/notes.txt", longAgo);
    s.machine.modified("~/Movies/Trip/more", longAgo).modified("~/Movies/Trip", longAgo);
    for (const auto& finding : Scanner::scan(s.mac(), s.catalog, s.options.scan).findings)
        if (finding.paths.front() == s.machine.at("~/Movies/Trip"))
            s.id = finding.id;
    s.watched = s.machine.at("~/Movies");
}

const Kind kinds[] = {
    { "FourItemTrash", fourCaches },
    { "FourItemTrashWithoutMarker",
      [](Scene& s) {
          fourCaches(s);
          noMarkerFits(s);
      } },
    { "DeleteForGood",
      [](Scene& s) {
          fourCaches(s);
          s.catalog.places.front().action = Action::delete_();
          s.options.permanentCaches = true;
          s.unlinksKill = true;
      },
      false, false, true },
    { "FourItemTrashWithRecords",
      [](Scene& s) {
          s.live.emplace();
          fourCaches(s);
      } },
    { "FourItemTrashOnADrive",
      [](Scene& s) {
          s.live.emplace();
          s.drive.emplace(s.at("~/Library"), "", "size=4m");
          s.driveTrash = s.at("~/Library/.Trash-" + std::to_string(::getuid()));
          fourCaches(s);
      } },
    { "FourItemTrashOnAnExfatDrive",
      [](Scene& s) {
          s.live.emplace();
          std::string why;
          s.exfat = LoopDrive::make(LoopDrive::Kind::exfatFuse, s.live->dir.path(), s.at("~/Library"), why);
          if (!s.exfat)
              throw std::runtime_error(why);
          s.driveTrash = s.at("~/Library/.Trash-" + std::to_string(::getuid()));
          fourCaches(s);
      },
      false, false, false, true },
    { "MoveToADrive", tripToMove, true, true },
    { "MoveToAnExfatDrive",
      [](Scene& s) {
          tripToMove(s);
          std::string why;
          s.exfat = LoopDrive::make(LoopDrive::Kind::exfatFuse, s.machine.root(), s.machine.at("/Volumes/Backup"), why);
          if (!s.exfat)
              throw std::runtime_error(why);
      },
      true, true },
    { "MoveWithLinks",
      [](Scene& s) {
          s.machine.file("~/Library/Sounds/Strings/s.wav", 4000).file("~/Library/Sounds/Brass/b.wav", 2000);
          auto sounds = soundLibraries();
          s.catalog.places = { sounds };
          s.id = "sounds";
          s.watched = s.machine.at("~/Library/Sounds");
      },
      true, true },
};

void prepare(Scene& s, const Kind& kind)
{
    s.machine.drive("Backup", "/Volumes/Backup", 2'000'000'000, 1'000'000'000);
    s.options.moveTo = "Backup";
    s.options.scan.now = std::chrono::system_clock::now();
    kind.build(s);
}

bool check(bool ok, const std::string& what)
{
    if (!ok)
        std::cerr << "not so: " << what << "\n";
    return ok;
}

// Runs the clean-up in a child that kills itself at kill point `k` (every file operation and every
// sync counts); true when it was killed, false when it ran to its end first.
bool killedAt(const Scene& s, int k)
{
    const pid_t child = Testing::quietFork();
    if (child == 0) {
        auto files = std::make_shared<FaultyFileOps>();
        files->before([](const FileOpCall&, int) { tick(ticksLeft); });
        CleanOptions options = s.options;
        options.files = files;
        unlinksKill = s.unlinksKill;
        ticksLeft = k;
        Cleaner::clean({ s.id }, s.mac(), s.catalog, options);
        std::_Exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// A Put Back killed right after it claimed its first item's old place.
bool putBackCutAtAClaim(const Scene& s)
{
    const pid_t child = Testing::quietFork();
    if (child == 0) {
        claimsLeft = 1;
        Cleaner::undo(s.id, s.mac(), false);
        std::_Exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFSIGNALED(status);
}

// After the kill: History names what is in the Trash and nothing else, its bytes are what those
// items take, no record stays without its item, and Put Back (or, for a move, running it again
// first) brings the originals home as they were.
bool settledTruly(Scene& s, const Kind& kind, const TreeSnapshot& before)
{
    const Mac mac = s.mac();
    // Read as the app reads it: its first reading settles what the kill left.
    const auto history = History::Reader(mac).newest(100).entries;
    if (kind.removes) {
        // An entry tells what left the disk, when something did.
        const std::int64_t gone = s.bytesBefore - originalBytes(s);
        return check(history.size() == (gone > 0 ? 1u : 0u) && (history.empty() || history[0].bytes == gone),
                     std::to_string(history.size()) + " entries for " + std::to_string(gone) + " bytes gone");
    }
    std::vector<std::string> named, trashed;
    std::int64_t bytes = 0;
    for (const auto& entry : history)
        for (const auto& relocation : entry.relocated)
            if (Cleaner::isInTrash(relocation.to, mac)) {
                named.push_back(Platform::lastComponent(relocation.to));
                bytes += mac.usageOf({ relocation.to }).begin()->second.bytes;
            }
    std::sort(named.begin(), named.end());
    for (const auto& name : sortedNames(s.trashFiles()))
        if (!name.starts_with("."))
            trashed.push_back(name);
    bool ok = check(history.size() <= 1, "one entry at most, not " + std::to_string(history.size()));
    ok = check(named == trashed, "History names what is in the Trash") && ok;
    ok = check(history.empty() || history[0].bytes == bytes,
               "the entry's bytes are its items' (" + std::to_string(bytes) + ")")
        && ok;
    if (s.live)
        ok = check(s.live->listed().size() == trashed.size(), "the Trash lists no item that isn't there") && ok;

    // A move run again goes on from the copy it checked, while its original is still in place.
    if (kind.rerun && named.empty()) {
        const auto again = Cleaner::clean({ s.id }, mac, s.catalog, s.options);
        ok = check(again.size() == 1 && again[0].status == Status::done,
                   "run again: " + (again.empty() ? std::string() : again[0].detail))
            && ok;
    }
    if (const auto now = History::load(mac); !now.empty() && History::offersPutBack(now.back(), mac)) {
        if (kind.fuse)
            ok = check(putBackCutAtAClaim(s), "Put Back cut short between a claim and its move") && ok;
        const auto back = Cleaner::undo(s.id, mac, false);
        ok = check(back.status == Status::done, "put back: " + back.detail) && ok;
    }
    ok = check(before.differences().empty(), "every original home as it was") && ok;
    return ok;
}

bool soundAfterKill(Scene& s, const Kind& kind, int k, bool& killed)
{
    const auto before = TreeSnapshot::take(s.watched);
    s.bytesBefore = originalBytes(s);
    killed = killedAt(s, k);
    return !killed || settledTruly(s, kind, before);
}

bool everyKillPointSound(const Kind& kind)
{
    bool ok = true, killed = true;
    int points = 0;
    for (int k = 1; killed && k < 120; ++k) {
        Scene s;
        prepare(s, kind);
        if (!check(soundAfterKill(s, kind, k, killed), "kill point " + std::to_string(k)))
            ok = false;
        points += killed;
    }
    return ok && points > 4;
}

class KilledCleanUp : public ::testing::TestWithParam<Kind> {};

TEST_P(KilledCleanUp, IsSettledToTheTruthAtEveryKillPoint)
{
    if (!ownMounts)
        GTEST_SKIP() << "needs a mount namespace of its own";
    if (std::string_view(GetParam().name).starts_with("FourItemTrashWith")
        || std::string_view(GetParam().name).starts_with("FourItemTrashOn"))
        NEEDS_TRASH_CLI();
    if (std::string_view(GetParam().name).find("Exfat") != std::string_view::npos
        && (::access("/dev/fuse", R_OK | W_OK) != 0 || ::access("/usr/sbin/mount.exfat-fuse", X_OK) != 0))
        GTEST_SKIP() << "needs FUSE and exfat-fuse (scripts/install-deps installs it)";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Testing::waitForQuietWorkers();
    EXPECT_EXIT(std::_Exit(everyKillPointSound(GetParam()) ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Kinds, KilledCleanUp, ::testing::ValuesIn(kinds),
                         [](const auto& info) { return std::string(info.param.name); });

// A clean-up still running in another process, its second item's step begun: reading History
// meanwhile settles nothing of it; once that process is gone, the next reading does.
bool liveRunLeftAlone(bool markerFits)
{
    Scene s;
    s.live.emplace();
    fourCaches(s);
    if (!markerFits)
        noMarkerFits(s);
    const Mac mac = s.mac();
    int paused[2];
    if (::pipe(paused) != 0)
        return false;
    const pid_t child = Testing::quietFork();
    if (child == 0) {
        pausedPipe = paused[1];
        // The run's marker; the first item's Trash record and two lines; the second item's record and first line.
        pauseLeft = markerFits ? 6 : 5;
        Cleaner::clean({ s.id }, mac, s.catalog, s.options);
        std::_Exit(0);
    }
    char byte = 0;
    bool ok = check(::read(paused[0], &byte, 1) == 1, "the child paused");
    const std::string during = readFile(History::path(mac));
    ok = check(History::load(mac).size() == 1 && readFile(History::path(mac)) == during, "nothing settled meanwhile")
        && ok;
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ok = check(History::load(mac).size() == 1 && readFile(History::path(mac)) != during, "settled once it is gone")
        && ok;
    ok = check(s.live->listed().size() == 1, "the Trash lists no item that isn't there") && ok;
    return ok;
}

// With its marker, or where none could be made.
class LiveRun : public ::testing::TestWithParam<bool> {};

TEST_P(LiveRun, IsNotSettledUnderItsFeet)
{
    NEEDS_TRASH_CLI();
    if (!GetParam() && !ownMounts)
        GTEST_SKIP() << "needs a mount namespace of its own";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Testing::waitForQuietWorkers();
    EXPECT_EXIT(std::_Exit(liveRunLeftAlone(GetParam()) ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Marker, LiveRun, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Made" : "NoRoomForIt"; });

// The power cut right after the second item took its Trash name, its home on a drive that keeps
// only what was synced: the run's marker, the Trash's record and the line naming the step reached
// the disk, the item's new name may not have. The next use goes by what is there: no record stays
// without its item, and History names only what is in the Trash.
bool settledAfterPowerCut()
{
    Scene s;
    s.live.emplace();
    PulledDrive drive(s.live->dir.path(), s.live->dir.path() + "/home");
    fourCaches(s);
    ::sync();
    const auto before = TreeSnapshot::take(s.watched);
    const pid_t child = Testing::quietFork();
    if (child == 0) {
        renamesLeft = 2;
        Cleaner::clean({ s.id }, s.mac(), s.catalog, s.options);
        std::_Exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    bool ok = check(WIFSIGNALED(status), "killed after the second item's rename");
    drive.pull();
    drive.plugBack();
    return settledTruly(s, kinds[1], before) && ok;
}

// The Trash's record is on the disk before its item moves, so a power cut never leaves a record that
// names no place.
TEST(PowerCut, LeavesNoTrashRecordWithoutItsItem)
{
    if (!ownMounts)
        GTEST_SKIP() << "needs a mount namespace of its own";
    NEEDS_TRASH_CLI();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Testing::waitForQuietWorkers();
    EXPECT_EXIT(std::_Exit(settledAfterPowerCut() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

// A copy into the Trash across a mount, killed while the original is being removed: the whole copy
// waits in the Trash under the name History's first line gave it. Settling takes from what remains
// of the original each file the same as its copy and nothing else, and History names the item in
// the Trash, so Put Back brings back what went.
struct Remains {
    const char* name;
    std::function<void(const std::string& original)> touch; // what the user did meanwhile
    bool originalGoes;
};

bool settledAfterKilledRemoval(const Remains& remains)
{
    Scene s;
    s.live.emplace();
    const std::string caches = s.at("~/Library/Caches"), cache = caches + "/Big";
    for (int i = 0; i < 40; ++i)
        writeFile(cache + "/f" + std::to_string(i) + ".bin", std::string(2000 + i, 'a' + char(i % 26)));
    auto big = place("big", "~/Library/Caches/Big");
    big.tier = Tier::rebuilds;
    big.action = Action::trash();
    s.catalog.places = { big };
    s.id = "big";
    const auto whole = TreeSnapshot::take(caches);
    // ~/Library/Caches mounted again on itself: a rename out of it fails, so the Trash gets a copy.
    const Mounted again(caches, caches);
    const pid_t child = Testing::quietFork();
    if (child == 0) {
        unlinksLeft = 11; // 10 of the 40 files go, then the kill
        Cleaner::clean({ s.id }, s.mac(), s.catalog, s.options);
        std::_Exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    bool ok = check(WIFSIGNALED(status) && listNames(cache).size() == 30, "killed with 30 files left");
    remains.touch(cache);

    const auto history = History::load(s.mac());
    const std::string trashed = s.trashFiles() + "/Big";
    ok = check(history.size() == 1 && history[0].relocated.size() == 1 && history[0].relocated[0].to == trashed
                   && history[0].bytes > 0,
               "History names the item in the Trash")
        && ok;
    ok = check(exists(cache) != remains.originalGoes, "the original's remains go only when the same") && ok;
    ok = check(s.live->listed().size() == 1, "the Trash lists the one item") && ok;
    if (remains.originalGoes) {
        const auto back = Cleaner::undo(s.id, s.mac(), false);
        ok = check(back.status == Status::done, "put back: " + back.detail) && ok;
        ok = check(whole.differences().empty(), "the whole item is back") && ok;
    } else {
        ok = check(listNames(cache).size() == 1, "only what the user changed or added stays") && ok;
    }
    return ok;
}

class KilledCopyIntoTheTrash : public ::testing::TestWithParam<Remains> {};

TEST_P(KilledCopyIntoTheTrash, FinishesOnlyWhatIsTheSameAsTheCopy)
{
    if (!ownMounts)
        GTEST_SKIP() << "needs a mount namespace of its own";
    NEEDS_TRASH_CLI();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Testing::waitForQuietWorkers();
    EXPECT_EXIT(std::_Exit(settledAfterKilledRemoval(GetParam()) ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(
    Remains, KilledCopyIntoTheTrash,
    ::testing::Values(
        Remains { "Untouched", [](const std::string&) {}, true },
        Remains { "OneChanged", [](const std::string& original) { writeFile(original + "/f39.bin", "changed since"); },
                  false },
        Remains { "OneAdded", [](const std::string& original) { writeFile(original + "/new.txt", "new"); }, false }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
