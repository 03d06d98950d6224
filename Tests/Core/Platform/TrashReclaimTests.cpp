// A move into the Trash that is killed part way leaves the record it reserved, and across mounts its
// partial copy; the next use of that Trash takes what it left, and nothing of anyone else's. A power
// cut right after a move into the Trash leaves its record whole. This executable moves into a mount
// namespace of its own before any test runs, so its mounts are seen by no other process.

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "QuandrilCore/Machine/FileHelpers.h"
#include "QuandrilCore/Platform/Basics/Token.h"
#include "QuandrilCore/Platform/FileSystem/AtPath.h"
#include "QuandrilCore/Platform/FileSystem/PathText.h"
#include "QuandrilCore/Platform/Moves/Move.h"
#include "QuandrilCore/Platform/Moves/PartialCopy.h"
#include "QuandrilCore/Platform/Trash/Trash.h"
#include "QuandrilCore/Platform/Work/Stop.h"
#include "Support/LiveHome.h"
#include "Support/OwnMounts.h"
#include "Support/PulledDrive.h"
#include "Support/PutBackScene.h"
#include "Support/QuietFork.h"
#include "Support/TrashClient.h"

using namespace Quandril;
using namespace Quandril::Testing;

namespace {

// Before main, while the process has one thread.
const bool ownMounts = enterOwnMounts();

std::vector<std::string> sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

std::string shapedName(const std::string& name)
{
    return "." + name + ".gorrin-partial-" + Platform::Token::random().text();
}

// The item's name, whole in its partial copy's name or cut short there (longer than it keeps).
class KilledCopyIntoTheTrash : public ::testing::TestWithParam<std::string> {};

TEST_P(KilledCopyIntoTheTrash, IsReclaimedWithItsRecordByTheNextUse)
{
    NEEDS_OWN_MOUNTS();
    NEEDS_TRASH_CLI();
    LiveHome h;
    const std::string& name = GetParam();
    const std::string caches = h.at("Caches"), cache = caches + "/" + name;
    writeFile(cache + "/a.bin", std::string(1 << 20, 'a'));
    writeFile(cache + "/b.bin", std::string(12 << 20, 'b'));
    writeFile(caches + "/small.txt", "small");
    // ~/Caches mounted again on itself: a rename out of it fails, so the Trash gets a copy.
    const Mounted again(caches, caches);
    const std::string trash = h.trash(), files = trash + "/files", info = trash + "/info";

    // Names of our partial copies' shape that aren't ours to take: items trash-put put in the Trash
    // (a lock-shaped twin too), another user's partial copy, one a running move holds, and one whose
    // record was written after its lock (its name reserved anew by another client).
    const std::string shaped = shapedName("note.txt");
    writeFile(h.at("Desktop/a/" + shaped), "in the Trash");
    writeFile(h.at("Desktop/b/" + shaped + ".lock"), "");
    ASSERT_TRUE(runTool({ "trash-put", h.at("Desktop/a/" + shaped), h.at("Desktop/b/" + shaped + ".lock") }));
    const std::string foreign = shapedName("theirs");
    writeFile(files + "/" + foreign + "/x", "theirs");
    writeFile(files + "/" + foreign + ".lock", "");
    ASSERT_EQ(::chown((files + "/" + foreign + ".lock").c_str(), 65534, 65534), 0);
    const Platform::HeldPartial running(files + "/Running");
    writeFile(files + "/" + running.name() + "/x", "running");
    const std::string reserved = shapedName("reserved.txt");
    writeFile(files + "/" + reserved + "/x", "ours, stale");
    writeFile(files + "/" + reserved + ".lock", "");
    writeFile(info + "/reserved.txt.trashinfo", "[Trash Info]\nPath=" + h.at("reserved.txt") + "\n");
    const struct timespec later[2] = { { 0, UTIME_OMIT }, { ::time(nullptr) + 60, 0 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, (info + "/reserved.txt.trashinfo").c_str(), later, 0), 0);

    GTEST_FLAG_SET(death_test_style, "fast");
    Testing::waitForQuietWorkers();
    EXPECT_EXIT(
        {
            Platform::Token::random(); // a token of its own, as another process draws
            // Killed the first time the copy asks whether to stop: a few MiB into it.
            const Platform::StopInForce killed([] {
                ::raise(SIGKILL);
                return false;
            });
            Platform::moveToTrash(cache, h.mac.home);
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    const auto left = sortedNames(files);
    ASSERT_TRUE(std::any_of(left.begin(), left.end(), [&](const std::string& entry) {
        return entry.starts_with("." + name.substr(0, 20)) && Platform::isPartialName(entry);
    })) << "killed during its copy";

    const std::string small = Platform::moveToTrash(caches + "/small.txt", h.mac.home);
    const std::string whole = Platform::moveToTrash(cache, h.mac.home);
    EXPECT_EQ((std::vector<std::string> {
                  small, whole, readFile(whole + "/b.bin") == std::string(12 << 20, 'b') ? "whole" : "not whole" }),
              (std::vector<std::string> { files + "/small.txt", files + "/" + name, "whole" }));
    EXPECT_EQ(sortedNames(files),
              sorted({ shaped, shaped + ".lock", foreign, foreign + ".lock", running.name(), running.name() + ".lock",
                       name, "small.txt" }));
    EXPECT_EQ(h.listed(),
              sorted({ cache, caches + "/small.txt", h.at("Desktop/a/" + shaped), h.at("Desktop/b/" + shaped + ".lock"),
                       h.at("reserved.txt") }));
}

INSTANTIATE_TEST_SUITE_P(
    Trash, KilledCopyIntoTheTrash,
    ::testing::Values("Cache", std::string(120, 'x') + std::string(60, 'e') + "\xC3\xA9" + std::string(40, 'z')),
    [](const auto& info) { return info.param == "Cache" ? "whole" : "cut"; });

// ---- A record is taken only from a move of ours that died ----

// A move into the Trash killed, in a child of its own, where `move` kills it.
void killedMoving(const std::string& item, const std::string& home, const Platform::TrashMover& move)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    Testing::waitForQuietWorkers();
    EXPECT_EXIT(
        {
            Platform::Token::random(); // a token of its own, as another process draws
            Platform::moveToTrash(item, home, move);
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGKILL), "");
}

const Platform::TrashMover killedBeforeTheMove = [](const std::string&, const std::string&) { ::raise(SIGKILL); };
const Platform::TrashMover killedAfterTheMove = [](const std::string& from, const std::string& to) {
    Platform::moveNoReplace(from, to);
    ::raise(SIGKILL);
};

// The record of ~/Documents/a.txt that trash-put writes under a.txt.trashinfo, its item gone since,
// dated an hour back: another client's, on a clock behind ours.
void anotherClientsRecordUnderAtxt(LiveHome& h)
{
    writeFile(h.at("Documents/a.txt"), "theirs");
    ASSERT_TRUE(runTool({ "trash-put", h.at("Documents/a.txt") }));
    const std::string record = h.trash() + "/info/a.txt.trashinfo";
    ASSERT_NE(readFile(record).find("/Documents/a.txt\n"), std::string::npos);
    std::filesystem::remove(h.trash() + "/files/a.txt");
    const struct timespec earlier[2] = { { 0, UTIME_OMIT }, { ::time(nullptr) - 3600, 0 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, record.c_str(), earlier, 0), 0);
}

struct ScopedMask {
    mode_t was;
    explicit ScopedMask(mode_t mask)
        : was(::umask(mask))
    {
    }
    ~ScopedMask() { ::umask(was); }
};

struct DeadMove {
    const char* label;
    // What a dead move of ~/Desktop/a.txt left in the Trash, and what happened since.
    std::function<void(LiveHome& h)> leave;
    std::vector<std::string> listed; // besides the other clients' items, below the home
    std::vector<std::string> files;  // in the Trash's files folder besides theirs
    std::vector<std::string> unread; // records trash-list can't read yet, in the Trash's info folder
};

TEST(DeadMovesIntoTheTrash, LeaveOnlyTheRecordsOfItemsThatArrived)
{
    NEEDS_TRASH_CLI();
    const bool gio = haveTool("gio");
    const DeadMove rows[] = {
        { "killed between the record and the move",
          [](LiveHome& h) { killedMoving(h.at("Desktop/a.txt"), h.mac.home, killedBeforeTheMove); },
          {},
          {},
          {} },
        { "killed at the write of the record, which stays empty",
          [](LiveHome& h) {
              killedWritingTheRecord(h.at("Desktop/a.txt"), h.mac.home);
              ASSERT_EQ(readFile(h.trash() + "/info/a.txt.trashinfo"), "");
          },
          {},
          {},
          {} },
        { "killed once the item moved",
          [](LiveHome& h) { killedMoving(h.at("Desktop/a.txt"), h.mac.home, killedAfterTheMove); },
          { "Desktop/a.txt" },
          { "a.txt" },
          {} },
        { "killed before the move; the name then went to another client's record",
          [](LiveHome& h) {
              killedMoving(h.at("Desktop/a.txt"), h.mac.home, killedBeforeTheMove);
              std::filesystem::remove(h.trash() + "/info/a.txt.trashinfo");
              anotherClientsRecordUnderAtxt(h);
          },
          { "Documents/a.txt" },
          {},
          {} },
        { "a partial copy's lock dated after another client's record under its name",
          [](LiveHome& h) {
              anotherClientsRecordUnderAtxt(h);
              const std::string partial = h.trash() + "/files/" + shapedName("a.txt");
              writeFile(partial + "/x", "a copy cut short");
              writeFile(partial + ".lock", "");
          },
          { "Documents/a.txt" },
          {},
          {} },
        { "killed before the move; the name then went to another client, which has yet to write its record",
          [](LiveHome& h) {
              killedMoving(h.at("Desktop/a.txt"), h.mac.home, killedBeforeTheMove);
              std::filesystem::remove(h.trash() + "/info/a.txt.trashinfo");
              // Made later than a record of ours would be, beside its lock's naming.
              std::this_thread::sleep_for(std::chrono::seconds(3));
              writeFile(h.trash() + "/info/a.txt.trashinfo", "");
          },
          {},
          {},
          { "a.txt.trashinfo" } },
        { "killed before the move; another client took the name a tenth of a second later, yet to write",
          [](LiveHome& h) {
              killedMoving(h.at("Desktop/a.txt"), h.mac.home, killedBeforeTheMove);
              std::filesystem::remove(h.trash() + "/info/a.txt.trashinfo");
              // As soon as trash-put starts after the kill.
              std::this_thread::sleep_for(std::chrono::milliseconds(100));
              writeFile(h.trash() + "/info/a.txt.trashinfo", "");
          },
          {},
          {},
          { "a.txt.trashinfo" } },
    };
    // The user's Trash made by trash-put under a umask of 022, or by gio under one of 002.
    for (const mode_t mask : { 022, 002 }) {
        const bool byGio = mask == 002 && gio;
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.label)
                         + (byGio ? ", the Trash made by gio" : ", the Trash made by trash-put"));
            const ScopedMask masked(mask);
            LiveHome h;
            // The other clients' records, two of them of items gone since: none of ours to take.
            std::vector<std::string> listed, files;
            const auto others = byGio ? std::vector<const char*> { "g.txt", "g-gone.txt", "p.txt", "p-gone.txt" }
                                      : std::vector<const char*> { "p.txt", "p-gone.txt", "g.txt", "g-gone.txt" };
            for (const char* name : others) {
                const bool viaGio = name[0] == 'g';
                if (viaGio && !gio)
                    continue;
                writeFile(h.at("Desktop/") + name, name);
                ASSERT_TRUE(runTool(viaGio ? std::vector<std::string> { "gio", "trash", h.at("Desktop/") + name }
                                           : std::vector<std::string> { "trash-put", h.at("Desktop/") + name }));
                listed.push_back(h.at("Desktop/") + name);
                if (std::string_view(name).ends_with("gone.txt"))
                    std::filesystem::remove(h.trash() + "/files/" + name);
                else
                    files.push_back(name);
            }
            writeFile(h.at("Desktop/a.txt"), "ours");
            writeFile(h.at("Desktop/used.txt"), "used");
            row.leave(h);

            // The next use of the Trash.
            Platform::moveToTrash(h.at("Desktop/used.txt"), h.mac.home);
            for (const auto& place : row.listed)
                listed.push_back(h.at(place));
            listed.push_back(h.at("Desktop/used.txt"));
            files.insert(files.end(), row.files.begin(), row.files.end());
            files.push_back("used.txt");
            std::vector<std::string> records;
            for (const auto& place : listed)
                records.push_back(Platform::lastComponent(place) + ".trashinfo");
            records.insert(records.end(), row.unread.begin(), row.unread.end());
            EXPECT_EQ(h.listed(), sorted(listed));
            EXPECT_EQ(sortedNames(h.trash() + "/files"), sorted(files));
            EXPECT_EQ(sortedNames(h.trash() + "/info"), sorted(records)) << "no lock left";
            EXPECT_EQ(present(h.at("Desktop/a.txt")), row.files.empty());
        }
    }
}

// A clean-up reclaims each Trash once, not at each item, and the next clean-up does it again.
TEST(DeadMovesIntoTheTrash, AreReclaimedOncePerRun)
{
    LiveHome h;
    const auto leftBehind = [&](const std::string& name) {
        writeFile(h.at("Desktop/" + name), name);
        killedMoving(h.at("Desktop/" + name), h.mac.home, killedBeforeTheMove);
    };
    int used = 0;
    const auto use = [&] {
        const std::string name = "used " + std::to_string(++used);
        writeFile(h.at("Desktop/" + name), name);
        Platform::moveToTrash(h.at("Desktop/" + name), h.mac.home);
    };
    std::vector<std::string> seen;
    const auto recorded = [&](const std::string& name) {
        seen.push_back(name + (present(h.trash() + "/info/" + name + ".trashinfo") ? " recorded" : " gone"));
    };
    {
        const Platform::TrashReclaimScope run;
        use();
        leftBehind("a");
        use();
        recorded("a");
        {
            const Platform::TrashReclaimScope next;
            use();
            recorded("a");
            leftBehind("b");
            use();
            recorded("b");
        }
        use();
        recorded("b");
    }
    use();
    recorded("b");
    EXPECT_EQ(seen, (std::vector<std::string> { "a recorded", "a gone", "b recorded", "b recorded", "b gone" }));
}

// ---- A power cut right after a move into the Trash ----

TEST(TrashOnAPulledDrive, KeepsTheRecordWholeForEveryClient)
{
    NEEDS_OWN_MOUNTS();
    NEEDS_TRASH_CLI();
    const struct {
        const char* label;
        bool homeTrash; // else the drive's own Trash
        bool folder;
    } rows[] = {
        { "the drive's own Trash, made by the move", false, false },
        { "a folder into the drive's own Trash", false, true },
        { "the home Trash on the drive, made by trash-put a moment before", true, false },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        LiveHome h(row.homeTrash ? std::optional<std::string>("/Drive/data") : std::nullopt);
        PulledDrive drive(h.dir.path(), h.dir.path() + "/Drive");
        const std::string item = drive.top() + "/Stuff/Tr\xC3\xADp", inside = row.folder ? "/deep/a.txt" : "";
        writeFile(item + inside, "the trip");
        // The item was on the disk long before it was trashed.
        ASSERT_EQ(::syncfs(Platform::Descriptor(::open(drive.top().c_str(), O_RDONLY | O_CLOEXEC)).get()), 0);
        if (row.homeTrash) {
            writeFile(drive.top() + "/Stuff/other.txt", "other");
            ASSERT_TRUE(runTool({ "trash-put", drive.top() + "/Stuff/other.txt" }));
        }
        const std::string arrived = Platform::moveToTrash(item, h.mac.home);
        const std::string record = readFile(LiveHome::recordOf(arrived));
        drive.pull();
        drive.plugBack();

        EXPECT_EQ((std::vector<std::string> { readFile(LiveHome::recordOf(arrived)), readFile(arrived + inside) }),
                  (std::vector<std::string> { record, "the trip" }));
        const auto listed = h.listed();
        EXPECT_EQ(std::count(listed.begin(), listed.end(), item), 1);
        ASSERT_TRUE(runTool({ "trash-restore", item }, "0\n"));
        EXPECT_EQ(readFile(item + inside), "the trip");
    }
}

// Pulled between the record and the move: the item stays where it was, and the next use of that
// Trash takes the record it left, as after a kill.
TEST(TrashOnAPulledDrive, BeforeTheMoveLeavesNoRecordOnceTheTrashIsUsed)
{
    NEEDS_OWN_MOUNTS();
    NEEDS_TRASH_CLI();
    for (const bool homeTrash : { false, true }) {
        SCOPED_TRACE(homeTrash ? "the home Trash on the drive" : "the drive's own Trash");
        LiveHome h(homeTrash ? std::optional<std::string>("/Drive/data") : std::nullopt);
        PulledDrive drive(h.dir.path(), h.dir.path() + "/Drive");
        const std::string item = drive.top() + "/Stuff/a.txt", used = drive.top() + "/Stuff/used.txt";
        writeFile(item, "a");
        writeFile(used, "used");
        ASSERT_EQ(::syncfs(Platform::Descriptor(::open(drive.top().c_str(), O_RDONLY | O_CLOEXEC)).get()), 0);
        const Platform::TrashMover pulled = [&](const std::string&, const std::string&) {
            drive.cut();
            throw std::system_error(EIO, std::generic_category(), "the drive is gone");
        };
        EXPECT_THROW(Platform::moveToTrash(item, h.mac.home, pulled), std::system_error);
        drive.unmount();
        drive.plugBack();
        const std::string trash = homeTrash ? h.dir.path() + "/Drive/data/Trash"
                                            : drive.top() + "/.Trash-" + std::to_string(::getuid());
        ASSERT_TRUE(present(trash + "/info/a.txt.trashinfo")) << "the record was on the disk before the move";

        Platform::moveToTrash(used, h.mac.home);
        EXPECT_EQ(h.listed(), std::vector<std::string> { used });
        EXPECT_EQ(sortedNames(trash + "/info"), std::vector<std::string> { "used.txt.trashinfo" });
        EXPECT_EQ(readFile(item), "a");
    }
}

} // namespace
