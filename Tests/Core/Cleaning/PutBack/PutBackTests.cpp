/*
 * Tests Put Back (Cleaner::undo) on a fresh fake Scene per case: full restores, refusals that
 * change nothing, damaged or unwritable History, and file operations that fail or race.
 * RestoreCase and RefusalCase rows drive two parameterised suites. FaultScene sets up a two-item
 * clean-up with links, and FaultyFileOps counts, fails or hooks a chosen operation. Snapshots are
 * taken before the clean-up runs, so differences() and lost() are judged against the tree as it
 * first was. Each test builds its own Scene, so no state passes between rows.
 */
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "QuandrilCore/Cleaning/Cleaner.h"
#include "QuandrilCore/Machine/FileHelpers.h"
#include "Support/CaseName.h"
#include "Support/CleanPrinting.h"
#include "Support/FaultyFileOps.h"
#include "Support/PutBackScene.h"
#include "Support/SystemState.h"
#include "Support/TreeSnapshot.h"

using namespace Quandril;
using Quandril::Testing::CaseNamed;
using Quandril::Testing::FaultyFileOps;
using Quandril::Testing::FileOp;
using Quandril::Testing::historyLines;
using Quandril::Testing::present;
using Quandril::Testing::readFile;
using Quandril::Testing::reversed;
using Quandril::Testing::Scene;
using Quandril::Testing::TreeSnapshot;
using Quandril::Testing::writeFile;
using Status = CleanResult::Status;
namespace fs = std::filesystem;

namespace {

// ---- A full put-back restores every original exactly ----

struct RestoreCase {
    const char* name;
    // Runs the clean-up on the scene and returns the History entry that undo is then asked to
    // reverse.
    std::function<HistoryEntry(const Scene&)> clean;
    std::vector<std::string> watched;   // display paths of the folders compared before and after
    std::string note;                   // what the detail adds after "Put back where it was."
    std::vector<std::string> kept = {}; // display paths of what the user made since, which stays
};

class PutBackRestores : public ::testing::TestWithParam<RestoreCase> {};

TEST_P(PutBackRestores, EveryOriginalPathExactly)
{
    // A watched folder must look exactly as it did before the clean-up, so its snapshot comes
    // first.
    const auto& row = GetParam();
    Scene scene;
    std::vector<TreeSnapshot> before;
    for (const auto& folder : row.watched)
        before.push_back(TreeSnapshot::take(scene.at(folder)));
    // Covers the whole machine, so lost() also catches content that vanished outside the watched
    // folders.
    const auto everything = TreeSnapshot::take(scene.machine.root());

    const HistoryEntry entry = row.clean(scene);
    // An empty set would make the dry-run message count zero items, so at least one is required.
    const auto items = Cleaner::putBackSet(entry, scene.mac);
    ASSERT_FALSE(items.empty());
    EXPECT_TRUE(History::offersPutBack(History::load(scene.mac).back(), scene.mac));

    // A dry run changes nothing, and does not take the clean-up's own links for something new.
    const auto lines = historyLines(scene.mac);
    // Taken after the clean-up, so the dry run is judged against the cleaned state, links
    // included.
    const auto cleaned = TreeSnapshot::take(scene.machine.root());
    // For the "trashed file and folder" row, putBackSet has 2 items, so the expected detail reads
    // "Would put 2 item(s) back where they were." with no relocations reported.
    EXPECT_EQ(Cleaner::undo(entry.id, scene.mac, true),
              (CleanResult { entry.id,
                             entry.title,
                             Status::wouldDo,
                             "Would put " + std::to_string(items.size()) + " item(s) back where they were.",
                             entry.bytes,
                             {} }));
    EXPECT_EQ(cleaned.differences(), std::vector<std::string> {});

    // The reported list is reversed(items); checkNothingLostNorClaimed looks for each item as
    // Relocation{to, from}, so a reported item names its Trash or drive place first and its old
    // place second.
    EXPECT_EQ(Cleaner::undo(entry.id, scene.mac, false),
              (CleanResult { entry.id, entry.title, Status::done, "Put back where it was." + row.note, entry.bytes,
                             reversed(items) }));
    for (const auto& snapshot : before)
        EXPECT_EQ(snapshot.differences(), std::vector<std::string> {}) << snapshot.root();
    EXPECT_EQ(everything.lost(), std::vector<std::string> {});
    // Anything the user made since the clean-up, such as a namesake folder, must survive the
    // put-back.
    for (const auto& display : row.kept)
        EXPECT_TRUE(present(scene.at(display))) << display;

    // One marker line with the entry's own list; the entry is no longer in force.
    const auto history = History::load(scene.mac);
    ASSERT_EQ(historyLines(scene.mac), lines + 1);
    // The marker line carries undone = true together with the entry's own relocated list.
    EXPECT_EQ(history.back().undone, std::optional<bool>(true));
    EXPECT_EQ(history.back().relocated, entry.relocated);
    EXPECT_FALSE(History::offersPutBack(history.front(), scene.mac));
    // A second attempt is refused with the same words as an id that was never cleaned.
    const auto again = Cleaner::undo(entry.id, scene.mac, false);
    EXPECT_EQ(again.status, Status::refused);
    EXPECT_EQ(again.detail, "Nothing in the history to undo for this.");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PutBackRestores,
    ::testing::Values(RestoreCase { "trashed file and folder",
                                    [](const Scene& s) {
                                        return s.trashed("docs", { "~/Documents/report.txt", "~/Documents/Project" });
                                    },
                                    { "~/Documents" },
                                    "" },
                      RestoreCase {
                          "moved to a drive with links",
                          [](const Scene& s) {
                              // Links stay at the old places, so the note says that the drive copy
                              // stays until the user removes it.
                              return s.linked("sounds", { "~/Library/Sounds/Pack", "~/Library/Sounds/Loop.aif" });
                          },
                          { "~/Library/Sounds" },
                          " The copy on /Volumes/Backup/Sound Libraries/Apple/Pack stays until you remove it." },
                      RestoreCase { "moved to a drive",
                                    [](const Scene& s) { return s.movedToDrive("project", "~/Documents/Project"); },
                                    { "~/Documents" },
                                    "" },
                      // The folders the move made on the drive go with the copy they were made for.
                      RestoreCase { "moved to a drive, its copy removed since",
                                    [](const Scene& s) {
                                        const auto entry = s.movedToDrive("project", "~/Documents/Project");
                                        // The copy is gone, and /Volumes/Backup is watched, so the
                                        // folders the move made on the drive must be removed too,
                                        // leaving the drive as it was.
                                        fs::remove_all(entry.relocated.at(0).to);
                                        return entry;
                                    },
                                    { "~/Documents", "/Volumes/Backup" },
                                    "" },
                      // A move's folders are known by what they were: a namesake the user made since stays.
                      RestoreCase { "moved to a drive, its folders removed since and one made again",
                                    [](const Scene& s) {
                                        const auto entry = s.movedToDrive("project", "~/Documents/Project");
                                        // This removes the move's folders and makes a namesake; it
                                        // is listed in kept, so Put Back must tell it apart and
                                        // leave it.
                                        fs::remove_all(s.at("/Volumes/Backup/Moved from Mac"));
                                        fs::create_directories(s.at("/Volumes/Backup/Moved from Mac/Documents"));
                                        return entry;
                                    },
                                    { "~/Documents" },
                                    "",
                                    { "/Volumes/Backup/Moved from Mac/Documents" } },
                      // A line that names them alone proves nothing: they stay, though empty.
                      RestoreCase { "moved to a drive by an older version, its copy removed since",
                                    [](const Scene& s) {
                                        // The false argument gives the line of the older kind the
                                        // row's label names; with only names to go by, the empty
                                        // folders are kept.
                                        const auto entry = s.movedToDrive("project", "~/Documents/Project", false);
                                        fs::remove_all(entry.relocated.at(0).to);
                                        return entry;
                                    },
                                    { "~/Documents" },
                                    "",
                                    { "/Volumes/Backup/Moved from Mac/Documents" } },
                      RestoreCase { "parked cloud file",
                                    [](const Scene& s) {
                                        return s.parked("cloud",
                                                        "~/Library/Mobile Documents/com~apple~CloudDocs/big.mov");
                                    },
                                    { "~/Library/Mobile Documents" },
                                    "" }),
    CaseNamed {});

// ---- Refusals that touch nothing ----

struct RefusalCase {
    const char* name;
    std::function<void(const Scene&)> prepare;
    // Passed to undo; when no entry in force has this id, the answer's title is the id itself.
    std::string id;
    std::string title;
    std::string detail;
};

class PutBackRefuses : public ::testing::TestWithParam<RefusalCase> {};

// Checked whole before anything moves: nothing changes, History included.
TEST_P(PutBackRefuses, WithTheReasonAndNoMarker)
{
    const auto& row = GetParam();
    Scene scene;
    row.prepare(scene);
    const auto before = TreeSnapshot::take(scene.machine.root());
    // An entry found in History lends the answer its title and size.
    const std::int64_t bytes = row.title == row.id ? 0 : 4321;
    // The dry run and the real run must both refuse with identical results.
    for (bool dryRun : { true, false })
        EXPECT_EQ(Cleaner::undo(row.id, scene.mac, dryRun),
                  (CleanResult { row.id, row.title, Status::refused, row.detail, bytes, {} }));
    // The snapshot is taken after prepare, so it shows that the refusal itself moved nothing.
    EXPECT_EQ(before.differences(), std::vector<std::string> {});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PutBackRefuses,
    ::testing::Values(
        RefusalCase { "never cleaned", [](const Scene&) {}, "nope", "nope",
                      "Nothing in the history to undo for this." },
        RefusalCase { "already put back",
                      [](const Scene& s) {
                          s.trashed("docs", { "~/Documents/b.txt" });
                          // The first undo succeeds, so the row tests the refusal of a second
                          // attempt on the same id.
                          Cleaner::undo("docs", s.mac, false);
                      },
                      "docs", "docs", "Nothing in the history to undo for this." },
        RefusalCase { "deleted for good", [](const Scene& s) { s.record("caches", {}); }, "caches", "Title of caches",
                      "Nothing of this was moved: it was deleted for good or handled by its own app or tool, so "
                      "there's nothing to put back." },
        RefusalCase {
            "only copied to the drive",
            [](const Scene& s) {
                // Both items went to the drive and none to the Trash, so the detail lists the
                // drive places in the order they were recorded.
                s.record("copy",
                         { { s.at("~/Documents/b.txt"), s.at("/Volumes/Backup/Moved from Mac/b.txt"), {}, {} },
                           { s.at("~/Music/c"), s.at("/Volumes/Backup/Moved from Mac/c"), {}, {} } });
            },
            "copy", "Title of copy",
            "Nothing went to the Trash; moved files are on the drive at /Volumes/Backup/Moved from Mac/b.txt, "
            "/Volumes/Backup/Moved from Mac/c." },
        RefusalCase { "something new at the second old place",
                      [](const Scene& s) {
                          s.trashed("two", { "~/Documents/report.txt", "~/Documents/b.txt" });
                          // Only the second old place is taken; the whole check comes before any
                          // move, so report.txt stays in the Trash as well.
                          writeFile(s.at("~/Documents/b.txt"), "a new b");
                      },
                      "two", "Title of two", "Something new is already at ~/Documents/b.txt." },
        RefusalCase { "a file where the link was",
                      [](const Scene& s) {
                          s.linked("sounds", { "~/Library/Sounds/Loop.aif" });
                          ::unlink(s.at("~/Library/Sounds/Loop.aif").c_str());
                          writeFile(s.at("~/Library/Sounds/Loop.aif"), "recorded since");
                      },
                      "sounds", "Title of sounds", "Something new is already at ~/Library/Sounds/Loop.aif." }),
    CaseNamed {});

TEST(PutBackHistory, ADamagedLineHidesNothingElse)
{
    Scene scene;
    // The first line holds a byte that isn't valid UTF-8, and a garbage line is appended after the
    // entry; neither may hide the good entry between them.
    writeFile(History::path(scene.mac), "{\"id\":\"caf\xE9\"}\n");
    scene.trashed("docs", { "~/Documents/b.txt" });
    writeFile(History::path(scene.mac), readFile(History::path(scene.mac)) + "\xFF\xFE garbage\n");
    EXPECT_EQ(Cleaner::undo("docs", scene.mac, false).status, Status::done);
    EXPECT_EQ(readFile(scene.at("~/Documents/b.txt")), "bee");
}

TEST(PutBackHistory, AnUnwritableHistoryIsSaidSo)
{
    Scene scene;
    scene.trashed("docs", { "~/Documents/b.txt" });
    const std::string file = History::path(scene.mac);
    const auto before = readFile(file);
    // Root ignores a read-only mode, so then the file may not grow instead.
    struct rlimit saved {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    ::chmod(file.c_str(), 0444);
    // Root ignores 0444, so the file-size limit is set to the file's current size; any append then
    // fails with "file too large".
    if (Testing::runningAsRoot()) {
        struct rlimit tight = saved;
        tight.rlim_cur = static_cast<rlim_t>(before.size());
        ::setrlimit(RLIMIT_FSIZE, &tight);
    }
    const auto result = Cleaner::undo("docs", scene.mac, false);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    const std::string why = Testing::runningAsRoot() ? "file too large"
                                                     : "you don't have permission to write the History file";
    // The items still come back (status done); only the marker is missing, and the detail ends
    // with the write error's reason.
    EXPECT_EQ(result,
              (CleanResult { "docs", "Title of docs", Status::done,
                             "Put back where it was. History couldn't note that it's back, so it still offers Put "
                             "Back for it: "
                                 + why + ".",
                             4321, result.relocated, true }));
    EXPECT_EQ(result.relocated.size(), 1u);
    // History is byte-for-byte unchanged, so the entry is still offered.
    EXPECT_EQ(readFile(file), before);
    EXPECT_EQ(readFile(scene.at("~/Documents/b.txt")), "bee");
}

// ---- Faults while putting back: nothing is lost, nothing reported done that wasn't ----

// Two sound-library items moved with links: two links to remove, two items to bring back.
struct FaultScene : Scene {
    HistoryEntry entry;
    // Both snapshots are taken in the initializer list, before the body runs the clean-up, so they
    // record the original tree.
    TreeSnapshot everything;
    TreeSnapshot sounds;
    std::size_t lines = 0;

    FaultScene()
        : everything(TreeSnapshot::take(machine.root()))
        , sounds(TreeSnapshot::take(at("~/Library/Sounds")))
    {
        entry = linked("sounds", { "~/Library/Sounds/Pack", "~/Library/Sounds/Loop.aif" });
        // Counted after the clean-up, so lines is the baseline for any marker or lost line that
        // undo adds.
        lines = historyLines(mac);
    }

    // What a failed or refused put-back must leave: every item it reports back is back, every other
    // item is still where the clean-up put it, every content is somewhere, and no marker line. After
    // the Trash was emptied, one line names every item as lost, and History offers nothing more.
    void checkNothingLostNorClaimed(const CleanResult& result, bool trashEmptied = false) const
    {
        EXPECT_NE(result.status, Status::done);
        // A put-back that didn't finish adds no marker; only after the Trash was emptied does one
        // line record every item as lost.
        EXPECT_EQ(historyLines(mac), lines + (trashEmptied ? 1 : 0));
        if (trashEmptied) {
            const auto rest = History::load(mac).back();
            EXPECT_FALSE(rest.isUndone());
            EXPECT_EQ(rest.lost, Cleaner::putBackSet(entry, mac));
            EXPECT_FALSE(History::offersPutBack(rest, mac));
        }
        EXPECT_EQ(everything.lost(), std::vector<std::string> {});
        const auto items = Cleaner::putBackSet(entry, mac);
        for (const auto& item : items) {
            // A reported item appears in the reversed direction, from its drive or Trash place
            // back to its old place.
            const bool reported = std::find(result.relocated.begin(), result.relocated.end(),
                                            Relocation { item.to, item.from, {}, {} })
                != result.relocated.end();
            if (reported) {
                // A reported item must be a real item at its old place, not a link left there, and
                // gone from where the clean-up put it.
                EXPECT_TRUE(present(item.from) && !isSymlink(item.from)) << item.from;
                EXPECT_FALSE(present(item.to)) << item.to;
            } else if (!trashEmptied) {
                EXPECT_TRUE(present(item.to)) << item.to << " was moved without being reported";
            }
        }
    }
};

// A clean run through a counting FaultyFileOps that never fails tells how many operations a full
// put-back takes.
int operationsOfACleanRun()
{
    FaultScene scene;
    FaultyFileOps counting;
    EXPECT_EQ(Cleaner::undo("sounds", scene.mac, false, counting).status, Status::done);
    return static_cast<int>(counting.calls().size());
}

TEST(PutBackFaults, FailingAnyOneOperationLosesNothing)
{
    const int operations = operationsOfACleanRun();
    ASSERT_EQ(operations, 6); // two link removals, then a folder and a move per item
    // failAt is 1-based, which is why the failed call is read at k - 1.
    for (int k = 1; k <= operations; ++k) {
        SCOPED_TRACE("operation " + std::to_string(k));
        FaultScene scene;
        FaultyFileOps faulty;
        faulty.failAt(k);
        const auto result = Cleaner::undo("sounds", scene.mac, false, faulty);
        EXPECT_EQ(result.status, Status::failed);
        const auto& failed = faulty.calls().at(static_cast<std::size_t>(k - 1));
        // A failed link removal names the link; any other failure must start with "Couldn't put
        // back ~/Library/Sounds/", which rfind at position 0 checks.
        if (failed.op == FileOp::removeLink)
            EXPECT_EQ(result.detail, "Couldn't remove the link at " + scene.mac.display(failed.first) + ".");
        else
            EXPECT_EQ(result.detail.rfind("Couldn't put back ~/Library/Sounds/", 0), 0u) << result.detail;
        EXPECT_EQ(faulty.count(FileOp::runAsAdmin), 0) << "a fake machine never asks for a password";
        scene.checkNothingLostNorClaimed(result);

        // Trying again with nothing failing brings back whatever is still in the Trash.
        const auto retry = Cleaner::undo("sounds", scene.mac, false);
        EXPECT_EQ(scene.everything.lost(), std::vector<std::string> {});
        // A full restore matching the original Sounds folder is only expected when the failed run
        // reported nothing back.
        if (result.relocated.empty()) {
            EXPECT_EQ(retry.status, Status::done) << retry.detail;
            EXPECT_EQ(scene.sounds.differences(), std::vector<std::string> {});
        }
    }
}

TEST(PutBackFaults, SomethingCreatedAtTheOldPlaceJustBeforeTheMove)
{
    for (int k = 1; k <= 2; ++k) {
        SCOPED_TRACE("move " + std::to_string(k));
        FaultScene scene;
        FaultyFileOps faulty;
        // The k-th move finds a file made just before it, so the k - 1 items moved before it stay
        // reported and the new file is left alone.
        faulty.occupyBeforeMove(k, "made meanwhile");
        const auto result = Cleaner::undo("sounds", scene.mac, false, faulty);
        const auto item = Cleaner::putBackSet(scene.entry, scene.mac).at(static_cast<std::size_t>(k - 1));
        // A place taken at the last moment is a refusal, not a failure, and names that place.
        EXPECT_EQ(result.status, Status::refused);
        EXPECT_EQ(result.detail, "Something new is already at " + scene.mac.display(item.from) + ".");
        EXPECT_EQ(result.relocated.size(), static_cast<std::size_t>(k - 1));
        EXPECT_EQ(readFile(item.from), "made meanwhile");
        scene.checkNothingLostNorClaimed(result);
    }
}

TEST(PutBackFaults, TrashEmptiedBeforeTheLinksGoKeepsTheLinks)
{
    FaultScene scene;
    fs::remove_all(scene.at("~/.Trash"));
    FaultyFileOps faulty;
    const auto result = Cleaner::undo("sounds", scene.mac, false, faulty);
    EXPECT_EQ(result.status, Status::failed);
    EXPECT_EQ(result.detail,
              "~/.Trash/Pack isn't there any more (the Trash was emptied, or the parked copy was deleted). 1 other "
              "item can't come back either.");
    // The missing Trash is noticed before any operation, so not even the links are touched.
    EXPECT_TRUE(faulty.calls().empty());
    // The apps still find their sounds through the links, on the drive.
    EXPECT_EQ(fs::read_symlink(scene.at("~/Library/Sounds/Pack")).string(),
              scene.at("/Volumes/Backup/Sound Libraries/Apple/Pack"));
    scene.checkNothingLostNorClaimed(result, true);
}

TEST(PutBackFaults, TrashEmptiedWhileLinksAreRemovedStopsBeforeAnyMove)
{
    FaultScene scene;
    FaultyFileOps faulty;
    // The Trash vanishes just before the first link removal, so the check that follows must stop
    // the run before any item is moved.
    faulty.before([&](const Testing::FileOpCall& call, int) {
        if (call.op == FileOp::removeLink)
            fs::remove_all(scene.at("~/.Trash"));
    });
    const auto result = Cleaner::undo("sounds", scene.mac, false, faulty);
    EXPECT_EQ(result.status, Status::failed);
    EXPECT_NE(result.detail.find("isn't there any more"), std::string::npos) << result.detail;
    EXPECT_EQ(faulty.count(FileOp::moveNoReplace), 0);
    scene.checkNothingLostNorClaimed(result, true);
}

} // namespace
