/*
 * Exercises the safety rules of Put Back (`Cleaner::undo`). It checks the privileged fallback,
 * links met on the way back, which recorded places may be trusted, nested clean-ups put back in
 * any order, merging into folders, and the desktop Trash's info records. Each test builds a scene
 * with a temporary home and a history entry, then sets up `FaultyFileOps` to fail chosen
 * operations or to run a hook right before one. It then calls `undo` and compares the result's
 * status and detail with what is expected. Tree snapshots taken beforehand show that nothing was
 * lost or changed.
 */
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "QuandrilCore/Cleaning/Cleaner.h"
#include "QuandrilCore/Machine/FileHelpers.h"
#include "QuandrilCore/Platform/FileSystem/PathText.h"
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
using Quandril::Testing::TempDir;
using Quandril::Testing::TreeSnapshot;
using Quandril::Testing::writeFile;
using Status = CleanResult::Status;
namespace fs = std::filesystem;

namespace {

// ---- The privileged fallbacks on the live machine ----

// A live machine whose home is a temporary folder, so the password path can be exercised: the
// fault-injecting operations run the privileged line as this user.
struct LiveScene {
    TempDir dir;
    // With `XDG_DATA_HOME` held absent for the scene's lifetime, the Trash paths used below sit
    // under the home's `.local/share/Trash`.
    Testing::ScopedEnv data { "XDG_DATA_HOME", std::nullopt };
    Mac mac { "", dir.path() + "/home", std::nullopt };
    std::string item = dir.path() + "/home/Documents/letter.txt";
    std::string trashed = dir.path() + "/home/.local/share/Trash/files/letter.txt";

    LiveScene()
    {
        // The trashed file and its `.trashinfo` record are written by hand, so the record's `Path`
        // names exactly the old place.
        writeFile(trashed, "dear");
        writeFile(dir.path() + "/home/.local/share/Trash/info/letter.txt.trashinfo",
                  "[Trash Info]\nPath=" + item + "\nDeletionDate=2020-01-02T03:04:05\n");
        // The old place's parent folder exists but the item itself does not, so a plain move back
        // would have somewhere to go.
        Testing::makeFolders(dir.path() + "/home/Documents");
        // Bytes is 4, the length of "dear", and the single relocation runs from the old place into
        // the Trash.
        HistoryEntry entry {
            Clock::now(), "letter", "Letter", Action::Kind::trash, 4, { { item, trashed, {}, {} } }, {}
        };
        History::append(entry, mac);
    }
};

struct AdminCase {
    // Row description, also used by `CaseNamed` to name the test case.
    const char* name;
    // Whether the password prompt is accepted, so that the privileged line actually runs.
    bool adminRuns;
    std::function<void(const LiveScene&)> meanwhile; // right before the privileged line runs
    // Status `undo` must report.
    Status status;
    std::string back; // what is at the old place afterwards ("dir" for a folder)
    // Whether the trashed file must still be in the Trash at the end.
    bool stillInTrash;
};

class PutBackAsAdmin : public ::testing::TestWithParam<AdminCase> {};

TEST_P(PutBackAsAdmin, NeverReplacesNorMovesIntoAnything)
{
    const auto& row = GetParam();
    LiveScene scene;
    FaultyFileOps faulty;
    // Every plain no-replace move fails with `EACCES`, which pushes Put Back onto the privileged
    // line. The row decides whether the password is accepted.
    faulty.failAll(FileOp::moveNoReplace, EACCES).adminAnswer(row.adminRuns);
    // The hook runs before every operation but acts only on the privileged one. This mimics
    // something arriving at the old place after Put Back checked it and before the privileged
    // move.
    faulty.before([&](const Testing::FileOpCall& call, int) {
        if (call.op == FileOp::runAsAdmin && row.meanwhile)
            row.meanwhile(scene);
    });
    const auto result = Cleaner::undo("letter", scene.mac, false, faulty);
    EXPECT_EQ(result.status, row.status) << result.detail;
    // Exactly one privileged line is attempted in every row, even when the password is refused.
    ASSERT_EQ(faulty.adminLines().size(), 1u);
    // The line must use `mv -n` so it never replaces what is there, and `-T` so an existing folder
    // is not treated as a place to move into. Every path is single-quoted and follows `--`, so no
    // path can be read as an option.
    EXPECT_NE(faulty.adminLines()[0].find("'/bin/mv' '-n' '-T' '--' '" + scene.trashed + "' '" + scene.item + "'"),
              std::string::npos)
        << faulty.adminLines()[0];
    // For the "dir" row, the folder that appeared must still be there and empty, which proves the
    // letter was not moved inside it.
    if (row.back == "dir") {
        EXPECT_TRUE(fs::is_directory(scene.item));
        EXPECT_TRUE(fs::is_empty(scene.item));
    } else if (row.back.empty()) {
        EXPECT_FALSE(present(scene.item));
    } else {
        EXPECT_EQ(readFile(scene.item), row.back);
    }
    EXPECT_EQ(present(scene.trashed), row.stillInTrash);
    // On success, the result lists the one reverse move from the Trash to the old place.
    if (row.status == Status::done)
        EXPECT_EQ(result.relocated, (std::vector<Relocation> { { scene.trashed, scene.item, {}, {} } }));
    else
        EXPECT_EQ(result.detail.rfind("Couldn't put back ~/Documents/letter.txt: ", 0), 0u) << result.detail;
}

// Four rows: a plain success through the password; a refused password that leaves the letter in
// the Trash; and a newer file or a folder appearing just before the privileged move, each of which
// must stay untouched while Put Back fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, PutBackAsAdmin,
    ::testing::Values(AdminCase { "moves it when the plain move is refused", true, {}, Status::done, "dear", false },
                      AdminCase { "password refused", false, {}, Status::failed, "", true },
                      AdminCase { "a file appears at the old place", true,
                                  [](const LiveScene& s) { writeFile(s.item, "newer"); }, Status::failed, "newer",
                                  true },
                      AdminCase { "a folder appears at the old place", true,
                                  [](const LiveScene& s) { Testing::makeFolders(s.item); }, Status::failed, "dir",
                                  true }),
    CaseNamed {});

TEST(PutBackAsAdmin, RemovesOnlyALink)
{
    // Runs the same scene twice: once with the link left alone, and once with the link replaced by
    // a regular file just before the privileged line.
    for (bool replaced : { false, true }) {
        SCOPED_TRACE(replaced ? "link replaced by a file" : "link");
        LiveScene scene;
        // A copy on a drive folder that the link at the old place points to.
        const std::string copy = scene.dir.path() + "/drive/letter.txt";
        writeFile(copy, "dear");
        ASSERT_EQ(::symlink(copy.c_str(), scene.item.c_str()), 0);
        // A hand-off entry whose three relocations all start at the old place: two point at the
        // drive copy (the second with its third field set) and one at the Trash.
        History::append(HistoryEntry { Clock::now(),
                                       "linked",
                                       "Linked",
                                       Action::Kind::handOff,
                                       4,
                                       { { scene.item, copy, {}, {} },
                                         { scene.item, scene.trashed, {}, {} },
                                         { scene.item, copy, true, {} } },
                                       {} },
                        scene.mac);
        FaultyFileOps faulty;
        // Removing the link always fails with `EPERM`, so removal goes through the accepted
        // privileged line.
        faulty.failAll(FileOp::removeLink, EPERM).adminAnswer(true);
        faulty.before([&](const Testing::FileOpCall& call, int) {
            // In the replaced row, a regular file takes the link's place right before the
            // privileged line runs, so the only thing there is something new.
            if (call.op == FileOp::runAsAdmin && replaced) {
                ::unlink(scene.item.c_str());
                writeFile(scene.item, "written meanwhile");
            }
        });
        const auto result = Cleaner::undo("linked", scene.mac, false, faulty);
        if (replaced) {
            EXPECT_EQ(result.status, Status::failed);
            // In the replaced row, the new file keeps its contents and the trashed letter stays in
            // the Trash.
            EXPECT_EQ(result.detail, "Couldn't remove the link at ~/Documents/letter.txt.");
            EXPECT_EQ(readFile(scene.item), "written meanwhile");
            EXPECT_TRUE(present(scene.trashed));
        } else {
            EXPECT_EQ(result.status, Status::done) << result.detail;
            EXPECT_EQ(readFile(scene.item), "dear");
            // In the link row, the old place now holds the trashed letter as a regular file, not a
            // link.
            EXPECT_FALSE(isSymlink(scene.item));
        }
        // In both rows the drive copy is left as it was.
        EXPECT_EQ(readFile(copy), "dear");
    }
}

// ---- A link on the way back ----

struct LinkWayCase {
    const char* name;
    std::string swapped;          // the folder that becomes a link to a copy of it outside the machine
    std::optional<FileOp> before; // swapped right before this operation; before Put Back when absent
};

class PutBackThroughALink : public ::testing::TestWithParam<LinkWayCase> {};

// The named folder is swapped for a link to a twin outside the machine, either before Put Back
// starts or right before a chosen operation. Put Back must refuse and move nothing.
TEST_P(PutBackThroughALink, IsRefusedAndMovesNothing)
{
    const auto& row = GetParam();
    Scene scene;
    TempDir outside;
    const HistoryEntry entry = scene.trashed("docs", { "~/Documents/report.txt" });
    // The twin holds what the folder holds, so a move through the link would go through.
    const std::string folder = scene.at(row.swapped), twin = outside.path() + "/twin";
    // `copy_symlinks` keeps any links inside the folder as links in the twin rather than copying
    // what they point to.
    fs::copy(folder, twin, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    // The snapshot of the outside folder shows that nothing was written through the link.
    const auto outsideBefore = TreeSnapshot::take(outside.path());
    // Moves the real folder aside and puts a directory link to the twin at its place.
    const auto swap = [&] {
        fs::rename(folder, folder + ".away");
        fs::create_directory_symlink(twin, folder);
    };
    FaultyFileOps faulty;
    // With an operation named, the swap happens inside `undo`, right before that operation is
    // called. This covers a link that appears after Put Back's first checks.
    if (row.before) {
        faulty.before([&](const Testing::FileOpCall& call, int) {
            if (call.op == *row.before)
                swap();
        });
    } else {
        swap();
    }

    // The refusal names the link in its `~` display form, keeps the entry's title and bytes, and
    // lists no relocations.
    EXPECT_EQ(Cleaner::undo("docs", scene.mac, false, faulty),
              (CleanResult { "docs",
                             entry.title,
                             Status::refused,
                             "The way back to ~/Documents/report.txt goes through a link at " + row.swapped
                                 + ", so it wasn't put back.",
                             entry.bytes,
                             {} }));
    // A link present from the start is caught before any file operation is made.
    if (!row.before) {
        EXPECT_TRUE(faulty.calls().empty());
    }
    EXPECT_EQ(outsideBefore.differences(), std::vector<std::string> {});
    // Removing the link and moving the real folder back makes the checks below see the real tree.
    fs::remove(folder);
    fs::rename(folder + ".away", folder);
    // The trashed report is still in the Trash, the old place is empty, and the history line is
    // not marked undone.
    EXPECT_EQ(readFile(entry.relocated.at(0).to), "quarterly\n");
    EXPECT_FALSE(present(scene.at("~/Documents/report.txt")));
    EXPECT_FALSE(History::load(scene.mac).back().isUndone());
}

// Covers a link both on the old place's side (`~/Documents`) and on the Trash's side (`~/.Trash`).
INSTANTIATE_TEST_SUITE_P(
    Cases, PutBackThroughALink,
    ::testing::Values(LinkWayCase { "old place a link from the start", "~/Documents", std::nullopt },
                      LinkWayCase { "old place swapped before its folder is made", "~/Documents",
                                    FileOp::createFolder },
                      LinkWayCase { "old place swapped before the move", "~/Documents", FileOp::moveNoReplace },
                      LinkWayCase { "Trash a link from the start", "~/.Trash", std::nullopt },
                      LinkWayCase { "Trash swapped before the move", "~/.Trash", FileOp::moveNoReplace }),
    CaseNamed {});

// ---- Only what went to this user's Trash, or was parked, moves ----

struct TrustCase {
    const char* name;
    // Builds the scene and returns the history entry to put back.
    std::function<HistoryEntry(Scene&)> record;
    // Gives the exact result `undo` must return for that entry.
    std::function<CleanResult(const Scene&, const HistoryEntry&)> expected;
};

CleanResult refusal(const HistoryEntry& entry, std::string detail)
{
    // A refusal keeps the entry's id, title and bytes and lists no relocations.
    return CleanResult { entry.id, entry.title, Status::refused, std::move(detail), entry.bytes, {} };
}

// A folder inside a drive copy named like a Trash: ~/Projects/.Trash/stuff moved to the drive.
HistoryEntry lookalike(Scene& s, bool withTrashedOriginal)
{
    // The file sits inside a folder named `.Trash` that is not the user's Trash.
    s.machine.text("~/Projects/.Trash/stuff/x.txt", "mine");
    const std::string item = s.at("~/Projects/.Trash/stuff");
    const std::string copy = s.at("/Volumes/Backup/Moved from Mac/Projects/.Trash/stuff");
    // The drive copy's parent folders are made before copying, so the copy lands at that exact
    // path.
    FileOps::live().createFolder(Platform::parentOf(copy));
    FileOps::live().copy(item, copy);
    std::vector<Relocation> records { { item, copy, {}, {} } };
    // Optionally the original is also trashed for real, which adds a second relocation to the
    // user's Trash.
    if (withTrashedOriginal)
        records.push_back({ item, FileOps::live().trash(s.mac, item), {}, {} });
    return s.record("projects", records);
}

class PutBackTrusts : public ::testing::TestWithParam<TrustCase> {};

// Each row records a history entry, then `undo` must return exactly the expected result while
// touching only what the user's Trash or a parking folder holds.
TEST_P(PutBackTrusts, OnlyTheUsersTrashAndParkingFolders)
{
    const auto& row = GetParam();
    Scene scene;
    const HistoryEntry entry = row.record(scene);
    // The snapshot covers the whole machine root, so any change anywhere is seen.
    const auto before = TreeSnapshot::take(scene.machine.root());
    const auto expected = row.expected(scene, entry);
    const auto result = Cleaner::undo(entry.id, scene.mac, false);
    EXPECT_EQ(result, expected);
    // Nothing may be lost anywhere except the history file, which a put-back rewrites.
    EXPECT_EQ(before.lost(std::set<std::string> { "Users/me/Library/Application Support/Quandril/history.jsonl" }),
              std::vector<std::string> {});
    // A refused or failed put-back must leave the whole tree exactly as it was.
    if (expected.status != Status::done) {
        EXPECT_EQ(before.differences(), std::vector<std::string> {});
        return;
    }
    // On success, each recorded target is gone exactly when the result lists its reverse move. The
    // drive copy therefore stays while the trashed original comes back.
    for (const auto& relocation : entry.relocated) {
        const bool movedBack = std::find(result.relocated.begin(), result.relocated.end(),
                                         Relocation { relocation.to, relocation.from, {}, {} })
            != result.relocated.end();
        EXPECT_EQ(present(relocation.to), !movedBack) << relocation.to;
    }
}

// Three rows: a Trash path that climbs out with `..`, refused as not a plain path; a drive copy
// and a trashed original, where only the trashed one (relocation 1) is put back; and a drive copy
// alone, refused with a pointer to the drive.
INSTANTIATE_TEST_SUITE_P(
    Cases, PutBackTrusts,
    ::testing::Values(
        TrustCase {
            "out of the Trash by ..",
            [](Scene& s) {
                return s.record("tampered",
                                { { s.at("~/Desktop/report.txt"), s.at("~/.Trash/../Documents/report.txt"), {}, {} } });
            },
            [](const Scene&, const HistoryEntry& e) {
                return refusal(e,
                               "History's line for this names ~/.Trash/../Documents/report.txt, which "
                               "isn't a plain path on this Mac, so nothing was put back.");
            } },
        TrustCase {
            "a drive copy holding a .Trash folder", [](Scene& s) { return lookalike(s, true); },
            [](const Scene&, const HistoryEntry& e) {
                return CleanResult { e.id,         e.title,
                                     Status::done, "Put back where it was.",
                                     e.bytes,      { { e.relocated.at(1).to, e.relocated.at(1).from, {}, {} } } };
            } },
        TrustCase { "only the drive copy holding a .Trash folder", [](Scene& s) { return lookalike(s, false); },
                    [](const Scene&, const HistoryEntry& e) {
                        return refusal(e,
                                       "Nothing went to the Trash; moved files are on the drive at "
                                       "/Volumes/Backup/Moved from Mac/Projects/.Trash/stuff.");
                    } }),
    CaseNamed {});

// ---- Putting back in any order ----

// An older clean-up ("inner") trashed items inside ~/Documents/Project, a newer one ("outer") the
// folder itself. Each step puts one of them back.
struct OrderStep {
    std::string id;
    Status status;
    // Runs before this step's `undo`, to change the scene in between.
    std::function<void(Scene&)> before = {};
    // When set, the first no-replace move of this step fails.
    bool moveFails = false;
};

struct OrderCase {
    const char* name;
    // Paths the inner clean-up trashes, all inside `~/Documents/Project`.
    std::vector<std::string> inner;
    // Runs after the inner clean-up and before the outer one trashes the folder.
    std::function<void(Scene&)> betweenCleanUps;
    std::vector<OrderStep> steps;
    bool restored; // ~/Documents is as it was at the end
};

class PutBackInAnyOrder : public ::testing::TestWithParam<OrderCase> {};

// Both snapshots are taken before any clean-up, so `restored` compares `~/Documents` with how it
// started.
TEST_P(PutBackInAnyOrder, NeverBlocksTheOther)
{
    const auto& row = GetParam();
    Scene scene;
    const auto documents = TreeSnapshot::take(scene.at("~/Documents"));
    const auto everything = TreeSnapshot::take(scene.machine.root());
    scene.trashed("inner", row.inner);
    if (row.betweenCleanUps)
        row.betweenCleanUps(scene);
    scene.trashed("outer", { "~/Documents/Project" });

    // Each step gets its own `FaultyFileOps`, so a planted failure affects only that step.
    for (const auto& step : row.steps) {
        if (step.before)
            step.before(scene);
        FaultyFileOps faulty;
        if (step.moveFails)
            faulty.failAt(1, FileOp::moveNoReplace);
        const auto result = Cleaner::undo(step.id, scene.mac, false, faulty);
        EXPECT_EQ(result.status, step.status) << step.id << ": " << result.detail;
        // Any refusal in these rows must be the collision at the folder itself.
        if (result.status == Status::refused) {
            EXPECT_EQ(result.detail, "Something new is already at ~/Documents/Project.");
        }
    }
    // Across all steps, nothing on the machine may be lost, whatever each step returned.
    EXPECT_EQ(everything.lost(), std::vector<std::string> {});
    if (row.restored) {
        EXPECT_EQ(documents.differences(), std::vector<std::string> {});
    }
}

// Rows: inner put back first; inner items at two depths; a failed inner step that leaves an empty
// folder which outer merges over before inner is retried; a new file in the folder Put Back made,
// which makes outer refuse; and `notes.md` made again before the folder was trashed, so both hold
// the same name and outer refuses.
INSTANTIATE_TEST_SUITE_P(
    Cases, PutBackInAnyOrder,
    ::testing::Values(
        OrderCase { "inner first",
                    { "~/Documents/Project/notes.md" },
                    {},
                    { { "inner", Status::done }, { "outer", Status::done } },
                    true },
        OrderCase { "inner items deep and at the top",
                    { "~/Documents/Project/bin/run.sh", "~/Documents/Project/notes.md" },
                    {},
                    { { "inner", Status::done }, { "outer", Status::done } },
                    true },
        OrderCase { "an empty folder left by a failed put back",
                    { "~/Documents/Project/bin/run.sh" },
                    {},
                    { { "inner", Status::failed, {}, true }, { "outer", Status::done }, { "inner", Status::done } },
                    true },
        OrderCase {
            "something new in the folder Put Back made",
            { "~/Documents/Project/notes.md" },
            {},
            { { "inner", Status::done },
              { "outer", Status::refused, [](Scene& s) { s.machine.text("~/Documents/Project/new.txt", "new"); } } },
            false },
        OrderCase { "the same name in both",
                    { "~/Documents/Project/notes.md" },
                    [](Scene& s) { s.machine.text("~/Documents/Project/notes.md", "made again"); },
                    { { "inner", Status::done }, { "outer", Status::refused } },
                    false }),
    CaseNamed {});

// Whatever step of putting the folder back over the one Put Back made fails, the item put back
// before stays where it is, the folder stays in the Trash, and trying again brings it back.
TEST(PutBackInAnyOrder, AFailedStepOfTheMergeLosesNothing)
{
    // After this, `~/Documents/Project` exists only because the inner put-back made it, holding
    // both of its items, while the original folder is in the Trash.
    const auto prepare = [](Scene& scene) {
        scene.trashed("inner", { "~/Documents/Project/bin/run.sh", "~/Documents/Project/notes.md" });
        scene.trashed("outer", { "~/Documents/Project" });
        EXPECT_EQ(Cleaner::undo("inner", scene.mac, false).status, Status::done);
    };
    // A first run with nothing failing counts how many operations the outer put-back makes. The
    // loop then fails each of them in turn.
    int operations = 0;
    {
        Scene scene;
        prepare(scene);
        FaultyFileOps counting;
        ASSERT_EQ(Cleaner::undo("outer", scene.mac, false, counting).status, Status::done);
        operations = static_cast<int>(counting.calls().size());
        ASSERT_GT(operations, 1);
    }
    // Each k uses a fresh scene, so earlier partial runs cannot affect later ones.
    for (int k = 1; k <= operations; ++k) {
        SCOPED_TRACE("operation " + std::to_string(k));
        Scene scene;
        const auto documents = TreeSnapshot::take(scene.at("~/Documents"));
        prepare(scene);
        std::string trashed;
        // Reads the outer entry back from history to learn where the folder was trashed.
        for (const auto& entry : History::load(scene.mac))
            if (entry.id == "outer")
                trashed = entry.relocated.at(0).to;
        FaultyFileOps faulty;
        // Only the k-th operation fails, whatever its kind, with the planted-failure message
        // checked below.
        faulty.failAt(k);
        const auto result = Cleaner::undo("outer", scene.mac, false, faulty);
        EXPECT_EQ(result.status, Status::failed);
        EXPECT_EQ(result.detail.rfind("Couldn't put back ~/Documents/Project: planted failure", 0), 0u)
            << result.detail;
        // Both items the inner put-back returned are still at their places with their contents.
        EXPECT_EQ(readFile(scene.at("~/Documents/Project/bin/run.sh")), "#!/bin/sh\n");
        EXPECT_EQ(readFile(scene.at("~/Documents/Project/notes.md")), "# notes\n");
        EXPECT_TRUE(fs::is_directory(trashed));
        // A retry with the live operations completes the merge, and `~/Documents` then matches the
        // start.
        EXPECT_EQ(Cleaner::undo("outer", scene.mac, false).status, Status::done);
        EXPECT_EQ(documents.differences(), std::vector<std::string> {});
    }
}

// ---- A folder standing at a trashed folder's old place ----

// Only a folder holding an item another put-back returned was made by Put Back; any other folder,
// even an empty one an app made again, is something new and stays as it is, the Trash item too.
struct FolderThereCase {
    const char* name;
    std::function<std::string(Scene&)> prepare; // leaves the folder in place; the id to put back
    std::optional<std::string> taken;           // the display path refused as something new
};

class PutBackOverAFolder : public ::testing::TestWithParam<FolderThereCase> {};

// A folder already stands where a trashed folder came from. Put Back may merge only into a folder
// it made itself; otherwise it refuses and changes nothing.
TEST_P(PutBackOverAFolder, MergesOnlyIntoWhatPutBackMade)
{
    const auto& row = GetParam();
    Scene scene;
    const auto documents = TreeSnapshot::take(scene.at("~/Documents"));
    const std::string id = row.prepare(scene);
    HistoryEntry entry;
    // Finds the history line for the id that `prepare` returned. With duplicate ids, the last one
    // wins.
    for (const auto& line : History::load(scene.mac))
        if (line.id == id)
            entry = line;
    const auto before = TreeSnapshot::take(scene.machine.root());
    // The raw history lines are kept so a refusal can be shown to leave the history file
    // unchanged.
    const auto lines = historyLines(scene.mac);

    const auto result = Cleaner::undo(id, scene.mac, false);
    if (row.taken) {
        EXPECT_EQ(result,
                  (CleanResult { id,
                                 entry.title,
                                 Status::refused,
                                 "Something new is already at " + *row.taken + ".",
                                 entry.bytes,
                                 {} }));
        EXPECT_EQ(before.differences(), std::vector<std::string> {});
        EXPECT_EQ(historyLines(scene.mac), lines);
    } else {
        // A merge returns the reverse of the moves `Cleaner::putBackSet` gives for the entry, and
        // `~/Documents` ends as it started.
        EXPECT_EQ(result,
                  (CleanResult { id, entry.title, Status::done, "Put back where it was.", entry.bytes,
                                 reversed(Cleaner::putBackSet(entry, scene.mac)) }));
        EXPECT_EQ(documents.differences(), std::vector<std::string> {});
    }
}

std::string cacheMadeAgain(Scene& s, const std::vector<std::string>& inside)
{
    // A 700-byte and a 9-byte file, so the trashed folder has content and bytes to report.
    s.machine.file("~/Library/Caches/com.example.app/fsCachedData/a.db", 700)
        .file("~/Library/Caches/com.example.app/b", 9);
    s.trashed("caches", { "~/Library/Caches/com.example.app" });
    // The folder is made again empty after trashing, as an app would, optionally with empty
    // subfolders in it.
    s.machine.folder("~/Library/Caches/com.example.app");
    for (const auto& folder : inside)
        s.machine.folder("~/Library/Caches/com.example.app/" + folder);
    return "caches";
}

// Rows: an empty folder made again, and a folder holding only empty folders, both refused as new;
// and a folder Put Back made for an inner item, which is merged even though an empty folder was
// added to it.
INSTANTIATE_TEST_SUITE_P(
    Cases, PutBackOverAFolder,
    ::testing::Values(FolderThereCase { "an empty folder", [](Scene& s) { return cacheMadeAgain(s, {}); },
                                        "~/Library/Caches/com.example.app" },
                      FolderThereCase { "a folder of empty folders",
                                        [](Scene& s) {
                                            return cacheMadeAgain(s, { "fsCachedData", "fsCachedData/tmp", "Logs" });
                                        },
                                        "~/Library/Caches/com.example.app" },
                      FolderThereCase { "a folder Put Back made for an inner item",
                                        [](Scene& s) {
                                            s.trashed("inner", { "~/Documents/Project/bin/run.sh" });
                                            s.trashed("outer", { "~/Documents/Project" });
                                            EXPECT_EQ(Cleaner::undo("inner", s.mac, false).status, Status::done);
                                            s.machine.folder("~/Documents/Project/empty since");
                                            return "outer";
                                        },
                                        std::nullopt }),
    CaseNamed {});

// ---- The desktop Trash's record of a put-back item ----

// The live machine's Trash in a temporary folder, with one letter trashed by the real operations.
struct DesktopTrashScene {
    TempDir dir;
    // Here `XDG_DATA_HOME` points at the temporary data folder, so the live Trash and its info
    // records go there.
    Testing::ScopedEnv data { "XDG_DATA_HOME", dir.path() + "/data" };
    Mac mac { "", dir.path() + "/home", std::nullopt };
    std::string item = dir.path() + "/home/Documents/letter.txt";
    std::string record = dir.path() + "/data/Trash/info/letter.txt.trashinfo";
    std::string trashed;

    DesktopTrashScene()
    {
        writeFile(item, "dear");
        // Trashed with the real operations, so the Trash writes its own info record.
        trashed = FileOps::live().trash(mac, item);
        History::append(
            HistoryEntry {
                Clock::now(), "letter", "Letter", Action::Kind::trash, 4, { { item, trashed, {}, {} } }, {} },
            mac);
    }
};

TEST(PutBackDesktopTrash, RemovesTheItemsRecordOnlyOnceItIsBack)
{
    // Each row sets up the fault operations and scene, then gives the status to expect and whether
    // the info record must remain.
    const struct {
        const char* name;
        std::function<void(FaultyFileOps&, const DesktopTrashScene&)> prepare;
        Status status;
        bool recordStays;
    } rows[] = {
        { "put back", {}, Status::done, false },
        { "put back with the password",
          [](FaultyFileOps& f, const DesktopTrashScene&) {
              f.failAll(FileOp::moveNoReplace, EACCES).adminAnswer(true);
          },
          Status::done, false },
        { "the move fails", [](FaultyFileOps& f, const DesktopTrashScene&) { f.failAll(FileOp::moveNoReplace); },
          Status::failed, true },
        { "a record of another place",
          [](FaultyFileOps&, const DesktopTrashScene& s) {
              // The record is overwritten to name a different original place. The test expects Put
              // Back to fail and keep the record.
              writeFile(s.record, "[Trash Info]\nPath=/elsewhere/letter.txt\nDeletionDate=2020-01-02T03:04:05\n");
          },
          Status::failed, true },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        DesktopTrashScene scene;
        // Confirms the live Trash used the data folder rather than the home's default one.
        ASSERT_EQ(scene.trashed, scene.dir.path() + "/data/Trash/files/letter.txt");
        ASSERT_TRUE(present(scene.record));
        FaultyFileOps faulty;
        if (row.prepare)
            row.prepare(faulty, scene);
        const auto result = Cleaner::undo("letter", scene.mac, false, faulty);
        EXPECT_EQ(result.status, row.status) << result.detail;
        EXPECT_EQ(present(scene.record), row.recordStays);
        // The trashed item stays exactly when Put Back did not finish, and the old place is filled
        // only on success.
        EXPECT_EQ(present(scene.trashed), row.status != Status::done);
        EXPECT_EQ(present(scene.item), row.status == Status::done);
    }
}

TEST(PutBackAsAdmin, NeverThroughALink)
{
    // The first pass makes `~/Documents` a link before Put Back starts. The second swaps it right
    // before the move, after the first checks.
    for (bool fromTheStart : { true, false }) {
        SCOPED_TRACE(fromTheStart ? "a link from the start" : "swapped right before the move");
        LiveScene scene;
        TempDir outside;
        const std::string documents = scene.dir.path() + "/home/Documents";
        const auto swap = [&] {
            fs::rename(documents, documents + ".away");
            // The link points at an empty outside folder, so anything written through it would
            // show there.
            fs::create_directory_symlink(outside.path(), documents);
        };
        FaultyFileOps faulty;
        // No operation is made to fail, yet the password would be accepted. Refusing must not
        // depend on it.
        faulty.adminAnswer(true);
        if (fromTheStart) {
            swap();
        } else {
            faulty.before([&](const Testing::FileOpCall& call, int) {
                if (call.op == FileOp::moveNoReplace)
                    swap();
            });
        }
        const auto result = Cleaner::undo("letter", scene.mac, false, faulty);
        EXPECT_EQ(result.status, Status::refused);
        EXPECT_EQ(result.detail,
                  "The way back to ~/Documents/letter.txt goes through a link at ~/Documents, so it "
                  "wasn't put back.");
        // No privileged line runs, the outside folder stays empty, and the letter is still in the
        // Trash.
        EXPECT_TRUE(faulty.adminLines().empty());
        EXPECT_TRUE(fs::is_empty(outside.path()));
        EXPECT_EQ(readFile(scene.trashed), "dear");
    }
}

} // namespace
