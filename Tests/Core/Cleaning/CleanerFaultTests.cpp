// Whatever single step of a clean-up breaks, nothing of the user's is lost: every file's content
// still exists somewhere on the machine (except what a permanent cache delete removes on purpose),
// and whatever left its place is named in History, so Put Back can bring it home.

#include "QuandrilCore/Cleaning/Cleaner.h"

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "QuandrilCore/Machine/Compare.h"
#include "QuandrilCore/Machine/FileHelpers.h"
#include "QuandrilCore/Platform/FileSystem/AtPath.h"
#include "Support/CaseName.h"
#include "Support/CleanerFixtures.h"
#include "Support/FakeMachine.h"
#include "Support/FaultyFileOps.h"
#include "Support/MiniCatalog.h"
#include "Support/OwnMounts.h"
#include "Support/TreeSnapshot.h"

using namespace Quandril;
using namespace Quandril::Testing;
using Status = CleanResult::Status;

namespace {

// Mounts made here stay in a namespace of the test's own (entered while it has one thread).
const bool ownMounts = enterOwnMounts();

// Taken once, when the test binary starts; 400 days back.
const auto longAgo = std::chrono::system_clock::now() - std::chrono::hours(24 * 400);

// One clean-up of one finding, on a machine of its own.
struct Scenario {
    FakeMachine machine;
    // Each scenario gets its own copy of the guarded catalog, so builders may replace its places.
    Catalog catalog = guardedCatalog();
    CleanOptions options;
    std::string id;
    // Only these folders are compared after Put Back, so changes elsewhere, such as on the Backup
    // drive, don't count.
    std::vector<std::string> watched; // display paths of the folders the originals lie in
    // When set, files under `~/Library/Caches` are left out of the lost-content checks.
    bool deletesForGood = false;
};

using Builder = std::function<void(Scenario&)>;

// A file whose modification time lies far back, so the personal finder offers it for moving.
void oldFile(FakeMachine& machine, const std::string& display, std::int64_t bytes)
{
    // The age is set on each file; the folders holding them are dated by the builder separately.
    machine.file(display, bytes).modified(display, longAgo);
}

Catalog::Place cachePlace(const std::string& id, Action action)
{
    // The trailing `*` makes each folder directly under Caches an item of the place.
    auto place = Testing::place(id, "~/Library/Caches/*");
    place.tier = Tier::rebuilds;
    place.action = std::move(action);
    return place;
}

void caches(Scenario& s, Action action, bool permanent)
{
    // Four files in three folders, one nested one level deeper, and folder names with a space and
    // an accented letter.
    s.machine.file("~/Library/Caches/a/1.bin", 3000).file("~/Library/Caches/a/sub/2.bin", 100);
    s.machine.file("~/Library/Caches/b b/3.bin", 2000).file("~/Library/Caches/c\u00e9/4.bin", 1000);
    s.catalog.places = { cachePlace("caches", std::move(action)) };
    // `permanentCaches` and `deletesForGood` are set together, so the check for lost files
    // excludes exactly what a permanent delete removes.
    s.options.permanentCaches = permanent;
    s.deletesForGood = permanent;
    s.id = "caches";
    s.watched = { "~/Library/Caches" };
}

// The personal finder's finding for the item.
std::string personalID(const Scenario& s, const std::string& display)
{
    const Mac mac = s.machine.mac();
    // The scan uses `s.options.scan`, so the builder must run after the options are set, as both
    // tests do.
    const auto report = Scanner::scan(mac, s.catalog, s.options.scan);
    for (const auto& finding : report.findings)
        if (finding.paths.front() == s.machine.at(display))
            return finding.id;
    return {};
}

// The test parameter indexes this table, and the instantiation names each case from `name`.
const struct {
    const char* name;
    Builder build;
} scenarios[] = {
    { "trash", [](Scenario& s) { caches(s, Action::trash(), false); } },
    { "delete through the Trash", [](Scenario& s) { caches(s, Action::delete_(), false); } },
    { "delete for good", [](Scenario& s) { caches(s, Action::delete_(), true); } },
    { "move to a drive",
      [](Scenario& s) {
          oldFile(s.machine, "~/Movies/Trip/clip.mov", 5000);
          oldFile(s.machine, "~/Movies/Trip/more/notes.txt", 30);
          // The folders are dated too, not only the files, so the whole `Trip` folder counts as
          // old.
          s.machine.modified("~/Movies/Trip/more", longAgo).modified("~/Movies/Trip", longAgo);
          s.id = personalID(s, "~/Movies/Trip");
          s.watched = { "~/Movies" };
      } },
    { "move a game with its record",
      [](Scenario& s) {
          s.machine.file("~/Steam/steamapps/common/Game/game.bin", 4000)
              .text("~/Steam/steamapps/appmanifest_7.acf", "7");
          auto game = Testing::place("game", "~/Steam/steamapps/common/Game");
          game.paths.push_back("~/Steam/steamapps/appmanifest_7.acf");
          game.tier = Tier::reinstallable;
          // The destination lies on the Backup drive that `prepare` adds.
          game.action = Action(Action::Kind::move, std::nullopt,
                               s.machine.at("/Volumes/Backup/Lib/steamapps/common/Game"));
          s.catalog.places = { game };
          s.id = "game";
          s.watched = { "~/Steam" };
      } },
    { "move with links",
      [](Scenario& s) {
          s.machine.file("~/Library/Sounds/Strings/s.wav", 4000).file("~/Library/Sounds/Brass/b.wav", 2000);
          s.machine.file("~/Library/Sounds/Brass/more/c.wav", 10);
          auto sounds = Testing::soundLibraries();
          s.catalog.places = { sounds };
          s.id = "sounds";
          s.watched = { "~/Library/Sounds" };
      } },
    { "remove a copy",
      [](Scenario& s) {
          // The same two files with the same content on the Mac and on Backup, so the Archive
          // folder on the Mac is a copy that can be removed.
          for (const char* at : { "~/Documents/Archive", "/Volumes/Backup/Archive" })
              s.machine.file(std::string(at) + "/a.bin", 3000).text(std::string(at) + "/sub/b.txt", "same");
          s.id = personalID(s, "~/Documents/Archive");
          s.watched = { "~/Documents" };
      } },
};

// One planted fault.
struct Fault {
    std::string name;
    std::function<void(FaultyFileOps&, const Mac&)> plant;
    // True only for the "something appears" faults. It is the one case where a refused Put Back is
    // accepted.
    bool occupies = false; // something new may stand in an old place, which Put Back rightly leaves alone
};

std::string lastName(const std::string& path)
{
    // With no `/`, `rfind` gives `npos`, and `npos + 1` wraps to 0, so the whole string is
    // returned.
    return path.substr(path.rfind('/') + 1);
}

// Something appears where the k-th operation is about to put an item.
void occupyBefore(FaultyFileOps& files, const Mac& mac, int k)
{
    // Positions count from 1, the same way `faultsFor` counts `k`. Only the k-th call is
    // interfered with.
    files.before([k, mac](const FileOpCall& call, int position) {
        if (position != k)
            return;
        // The file is written where the operation would put its result: the destination for a copy
        // or move, the path itself for a link or folder, and the Trash under the item's last name
        // for a trash.
        switch (call.op) {
        case FileOp::copy:
        case FileOp::moveNoReplace:
            writeFile(call.second, "something new");
            break;
        case FileOp::createLink:
        case FileOp::createFolder:
            writeFile(call.first, "something new");
            break;
        case FileOp::trash:
            writeFile(mac.path("~/.Trash/" + lastName(call.first)), "something new");
            break;
        default:
            break;
        }
    });
}

std::vector<Fault> faultsFor(int operations)
{
    std::vector<Fault> faults;
    // Two faults per operation, plus the three kinds of damaged copy. For example, 4 operations
    // give 11 faults.
    for (int k = 1; k <= operations; ++k) {
        faults.push_back({ "operation " + std::to_string(k) + " fails",
                           [k](FaultyFileOps& files, const Mac&) { files.failAt(k); } });
        faults.push_back({ "something appears before operation " + std::to_string(k),
                           [k](FaultyFileOps& files, const Mac& mac) { occupyBefore(files, mac, k); }, true });
    }
    using CopyFault = FaultyFileOps::CopyFault;
    for (const auto& [name, fault] :
         { std::pair { "short copy", CopyFault::shortFile }, std::pair { "flipped byte", CopyFault::flippedByte },
           std::pair { "missing file", CopyFault::missingFile } })
        faults.push_back({ name, [fault = fault](FaultyFileOps& files, const Mac&) { files.damageCopies(fault); } });
    return faults;
}

bool under(const std::string& path, const std::string& folder)
{
    // A path counts as under a folder only at a `/` boundary. For example, "/a/bc" is not under
    // "/a/b".
    return path == folder
        || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/');
}

// The original file is no longer where it was, as itself: gone, something else now, or reached
// through a link.
bool leftItsPlace(const std::string& path, const TreeSnapshot::Entry& was)
{
    struct stat info {};
    // `lstat` doesn't follow links, so a link now standing at the path counts as having left.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return true;
    char resolved[PATH_MAX];
    // `realpath` differs when some folder above the file became a link. For example, with
    // `~/Movies/Trip` turned into a link, the file resolves elsewhere.
    if (!::realpath(path.c_str(), resolved) || path != resolved)
        return true;
    // An unreadable file hashes to the empty string, which never matches a recorded hash.
    return sha256(path).value_or("") != was.sha256;
}

struct Run {
    Scenario scenario;
    std::vector<CleanResult> results;
    std::shared_ptr<FaultyFileOps> files = std::make_shared<FaultyFileOps>();
};

class FaultInjection : public ::testing::TestWithParam<std::size_t> {
protected:
    static void prepare(Scenario& s, std::size_t index)
    {
        // The Backup drive is what `moveTo` names. It is added before the builder runs, because
        // some builders place files under `/Volumes/Backup`.
        s.machine.drive("Backup", "/Volumes/Backup", 2'000'000'000, 1'000'000'000);
        s.options = optionsWith(nullptr);
        s.options.moveTo = "Backup";
        // `now` is set before the builder, whose scan needs it to judge the old files as old.
        s.options.scan.now = std::chrono::system_clock::now();
        scenarios[index].build(s);
    }
};

TEST_P(FaultInjection, NothingIsLostAndEverythingMovedIsInHistory)
{
    const auto& scenario = scenarios[GetParam()];

    // A clean run first, to know how many operations there are to break.
    int operations = 0;
    {
        Scenario s;
        prepare(s, GetParam());
        ASSERT_FALSE(s.id.empty()) << "the scan offers no finding for " << scenario.name;
        // A run with no faults planted only records the operations, so `operations` is the number
        // of places where a fault can be planted.
        auto files = std::make_shared<FaultyFileOps>();
        s.options.files = files;
        const auto results = Cleaner::clean({ s.id }, s.machine.mac(), s.catalog, s.options);
        ASSERT_EQ(results.size(), 1u);
        ASSERT_EQ(results[0].status, Status::done) << results[0].detail;
        operations = static_cast<int>(files->calls().size());
        ASSERT_GT(operations, 0);
    }

    // Each fault runs on a fresh scenario of its own, so no fault's leftovers carry into the next.
    for (const auto& fault : faultsFor(operations)) {
        SCOPED_TRACE(std::string(scenario.name) + ", " + fault.name);
        Scenario s;
        prepare(s, GetParam());
        const Mac mac = s.machine.mac();
        auto files = std::make_shared<FaultyFileOps>();
        fault.plant(*files, mac);
        s.options.files = files;

        // The snapshot covers the whole machine root; the watched snapshots are compared only
        // after Put Back.
        const auto before = TreeSnapshot::take(s.machine.root());
        std::vector<TreeSnapshot> watched;
        for (const auto& folder : s.watched)
            watched.push_back(TreeSnapshot::take(s.machine.at(folder)));
        std::set<std::string> deleted;
        // `deleted` holds the relative paths under Caches when the scenario deletes for good, and
        // stays empty otherwise.
        if (s.deletesForGood)
            for (const auto& [relative, entry] : before.entries())
                if (under(s.machine.root() + "/" + relative, s.machine.at("~/Library/Caches")))
                    deleted.insert(relative);

        const auto results = Cleaner::clean({ s.id }, mac, s.catalog, s.options);
        ASSERT_EQ(results.size(), 1u);
        const auto& result = results[0];
        // A fault may turn the clean-up into a failure or a partial result, but it must never come
        // back as a preview.
        EXPECT_NE(result.status, Status::wouldDo);

        EXPECT_EQ(before.lost(deleted), std::vector<std::string> {});

        const auto history = History::load(mac);
        std::vector<Relocation> recorded;
        for (const auto& entry : history) {
            // What lies in the Trash is noted, so that Put Back can tell it from another client's item.
            for (const auto& relocation : entry.relocated)
                EXPECT_EQ(relocation.kind.has_value(), Cleaner::isInTrash(relocation.to, mac)) << relocation.to;
            const auto moves = Testing::movesOf(entry.relocated);
            recorded.insert(recorded.end(), moves.begin(), moves.end());
        }
        // History must hold neither more nor fewer moves than the result reports.
        EXPECT_EQ(recorded, result.relocated) << "exactly the result's moves are on file";
        for (const auto& relocation : recorded)
            EXPECT_TRUE(isSymlink(relocation.to) || exists(relocation.to)) << relocation.to;

        // Only files that left their place need a record. Each one must lie under the `from` of
        // some recorded move.
        for (const auto& [relative, entry] : before.entries()) {
            if (entry.kind != TreeSnapshot::Entry::Kind::file || deleted.count(relative))
                continue;
            const std::string path = s.machine.root() + "/" + relative;
            if (!leftItsPlace(path, entry))
                continue;
            bool named = false;
            for (const auto& relocation : recorded)
                named = named || under(path, relocation.from);
            EXPECT_TRUE(named) << relative << " left its place unrecorded (" << result.detail << ")";
        }

        // And Put Back brings it all home, unless something new now stands in an old place.
        if (!history.empty() && History::offersPutBack(history.back(), mac)) {
            const auto back = Cleaner::undo(s.id, mac, false);
            if (back.status == Status::done) {
                for (const auto& snapshot : watched)
                    EXPECT_EQ(snapshot.differences(), std::vector<std::string> {});
            } else {
                // A refusal passes only for faults that put something new in an old place.
                EXPECT_TRUE(fault.occupies && back.status == Status::refused) << back.detail;
            }
            EXPECT_EQ(before.lost(deleted), std::vector<std::string> {});
        }
        // The loop stops at the first fault that fails, so one broken step doesn't repeat its
        // failures for every fault after it.
        if (::testing::Test::HasFailure())
            return;
    }
}

// A change whose History line can't be written still stands and keeps its status; its result says
// that it isn't in History, and why, as the next best record of where things went.
TEST(UnwrittenHistory, EveryKindOfCleanUpNamesItInItsResult)
{
    // Root ignores file permissions, so the read-only blocker couldn't block a run as root.
    const bool asRoot = ::geteuid() == 0; // permissions don't hold root back
    const struct {
        const char* name;
        std::function<void(FakeMachine&)> block;
        std::string why;
    } blockers[] = {
        { "a pipe at its path",
          [](FakeMachine& m) {
              m.folder("~/Library/Application Support/Quandril");
              // A named pipe at History's path stops the file from being written as a regular
              // file.
              ASSERT_EQ(::mkfifo(History::path(m.mac()).c_str(), 0600), 0);
          },
          "the History file is a named pipe" },
        { "a folder at its path", [](FakeMachine& m) { m.folder(std::string(History::displayPath)); },
          "the History file is a folder" },
        { "a read-only Library",
          [](FakeMachine& m) {
              ::chmod(m.folder("~/Library/Application Support").at("~/Library/Application Support").c_str(), 0555);
          },
          "you don't have permission to write the History file" },
    };
    for (std::size_t index = 0; index < std::size(scenarios); ++index) {
        for (const auto& blocker : blockers) {
            // The permission blocker is skipped as root, where it wouldn't block the write.
            if (asRoot && blocker.why.starts_with("you don't"))
                continue;
            SCOPED_TRACE(std::string(scenarios[index].name) + ", " + blocker.name);
            // Indexed by `blocked`: 0 holds the free run, 1 the blocked run.
            std::string shown[2]; // each run's result, its machine's root written "<root>"
            for (const bool blocked : { false, true }) {
                Scenario s;
                s.machine.drive("Backup", "/Volumes/Backup", 2'000'000'000, 1'000'000'000);
                s.options = optionsWith(nullptr);
                s.options.moveTo = "Backup";
                s.options.scan.now = std::chrono::system_clock::now();
                scenarios[index].build(s);
                if (blocked)
                    blocker.block(s.machine);
                auto results = Cleaner::clean({ s.id }, s.machine.mac(), s.catalog, s.options);
                ::chmod(s.machine.at("~/Library/Application Support").c_str(), 0755);
                // Only the free run leaves one History entry.
                EXPECT_EQ(History::load(s.machine.mac()).size(), blocked ? 0u : 1u);
                ASSERT_EQ(results.size(), 1u);
                if (!blocked) {
                    ASSERT_EQ(results[0].status, Status::done) << results[0].detail;
                    // The free run's result is turned into what the blocked one should say: the
                    // same result, plus the sentence and the two markers. The two results are then
                    // compared as JSON.
                    results[0].detail += " It isn't in History, so Put Back can't undo it: " + blocker.why + ".";
                    results[0].notInHistory = true;
                    results[0].inHistory = 0;
                }
                // What the folders a move made were differs from one machine to the other.
                for (auto& relocation : results[0].relocated)
                    relocation.madeIdentities.reset();
                shown[blocked] = Json::dump(toJson(results[0]));
                // Every occurrence of the root is replaced, so two machines with different
                // temporary roots compare equal.
                for (std::size_t at; (at = shown[blocked].find(s.machine.root())) != std::string::npos;)
                    shown[blocked].replace(at, s.machine.root().size(), "<root>");
            }
            EXPECT_EQ(shown[1], shown[0]);
        }
    }
}

// History's disk fills part way through a clean-up written item by item: the result counts the
// items History took, as History itself lists them and Put Back brings them back, and its sentence
// still says why the rest isn't in it.
TEST(UnwrittenHistory, AResultHistoryTookInPartCountsWhatItNames)
{
    if (!ownMounts)
        GTEST_SKIP() << "mounting needs root and a mount namespace of the test's own";
    // 30 exports, far more than the lines that fit on the small disk.
    constexpr std::size_t exports = 30;
    FakeMachine machine;
    Catalog catalog = guardedCatalog();
    auto place = Testing::place("old-exports", "~/Library/Caches/export-00");
    // The one path `place` gave is dropped; the exports named export-10 to export-39 replace it.
    place.paths.clear();
    for (std::size_t n = 0; n < exports; ++n) {
        const std::string item = "~/Library/Caches/export-" + std::to_string(10 + n);
        machine.file(item + "/clip.mov", 1000);
        place.paths.push_back(item);
    }
    place.action = Action(Action::Kind::trash);
    catalog.places = { place };
    const Mac mac = machine.mac();
    // Room for the first few lines only: one page is left beside the filler.
    const std::string folder = std::filesystem::path(History::path(mac)).parent_path().string();
    // A 64 KiB file system mounted over History's folder; it is unmounted when `disk` goes.
    Mounted disk(folder, {}, "size=64k");
    const std::string filler = folder + "/filler";
    {
        const Platform::Descriptor fd(::open(filler.c_str(), O_WRONLY | O_CREAT, 0600));
        const std::string block(4096, 'x');
        off_t size = 0;
        // Blocks are written until the disk refuses one. The file is then shortened by one block,
        // leaving one page free.
        while (::write(fd.get(), block.data(), block.size()) == ssize_t(block.size()))
            size += off_t(block.size());
        ASSERT_EQ(::ftruncate(fd.get(), size - 4096), 0);
    }
    const auto results = Cleaner::clean({ "old-exports" }, mac, catalog, optionsWith(FileOps::liveShared()));
    std::size_t named = 0;
    for (const auto& entry : History::load(mac))
        named += entry.relocated.size();
    ::unlink(filler.c_str());
    const auto back = Cleaner::undo("old-exports", mac, false);
    std::size_t home = 0;
    for (const auto& item : place.paths)
        home += exists(machine.at(item)) ? 1 : 0;

    ASSERT_EQ(results.size(), 1u);
    const CleanResult& result = results[0];
    // Every move stands even though History ran out of space: all 30 are relocated and marked not
    // in History.
    EXPECT_EQ(std::tuple(result.status, result.relocated.size(), result.notInHistory),
              std::tuple(Status::done, exports, std::optional<bool>(true)));
    EXPECT_TRUE(named > 0 && named < exports) << named;
    EXPECT_EQ(result.inHistory, std::optional<std::int64_t>(std::int64_t(named)));
    EXPECT_EQ(home, named) << back.detail;
    EXPECT_TRUE(result.detail.ends_with(" It isn't in History, so Put Back can't undo it: the disk is full."))
        << result.detail;
}

// One case per scenario, each named from the scenario's name.
INSTANTIATE_TEST_SUITE_P(Cleaner, FaultInjection, ::testing::Range<std::size_t>(0, std::size(scenarios)),
                         [](const auto& info) { return caseName(scenarios[info.param].name); });

} // namespace
