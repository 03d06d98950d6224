// A clean-up killed part way through a finding: History names exactly what is in the Trash, as one
// entry, and Put Back brings all of it home.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "QuandrilCore/Cleaning/Cleaner.h"
#include "QuandrilCore/Cleaning/History/HistoryReader.h"
#include "QuandrilCore/Machine/FileHelpers.h"
#include "QuandrilCore/Platform/Moves/Move.h"
#include "Support/CleanerFixtures.h"
#include "Support/FakeMachine.h"
#include "Support/FaultyFileOps.h"
#include "Support/QuietFork.h"
#include "Support/TreeSnapshot.h"

using namespace Quandril;
using namespace Quandril::Testing;
using Status = CleanResult::Status;
namespace fs = std::filesystem;

namespace {

struct Cleanup {
    FakeMachine machine;
    Catalog catalog = guardedCatalog();

    Cleanup()
    {
        machine.file("~/Library/Caches/a/1.bin", 3000).file("~/Library/Caches/a/sub/2.bin", 100);
        machine.file("~/Library/Caches/b b/3.bin", 2000).file("~/Library/Caches/c\u00e9/4.bin", 1000);
        machine.file("~/Library/Caches/d/5.bin", 500);
        auto caches = place("caches", "~/Library/Caches/*");
        caches.tier = Tier::rebuilds;
        caches.action = Action::trash();
        catalog.places = { caches };
    }

    std::vector<std::string> inTrash() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(machine.at("~/.Trash")))
            names.push_back(entry.path().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

bool check(bool ok, const std::string& what)
{
    if (!ok)
        std::cerr << "not so: " << what << "\n";
    return ok;
}

// Killed while the item after the `k`-th is going to the Trash (a long copy across drives keeps
// that moment open): the child tells when it got there, then waits to be killed.
bool killCleanUp(const Cleanup& cleanup, int k)
{
    const Mac mac = cleanup.machine.mac();
    int ready[2];
    if (::pipe(ready) != 0)
        return check(false, "a pipe");
    const pid_t child = Testing::quietFork();
    if (child == 0) {
        auto files = std::make_shared<FaultyFileOps>();
        files->before([&, trashed = 0](const FileOpCall& call, int) mutable {
            if (call.op != FileOp::trash || ++trashed <= k)
                return;
            (void)!::write(ready[1], "k", 1);
            for (;;)
                ::pause();
        });
        Cleaner::clean({ "caches" }, mac, cleanup.catalog, optionsWith(files));
        std::_Exit(3);
    }
    char byte = 0;
    const bool reached = ::read(ready[0], &byte, 1) == 1;
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    return check(reached && WIFSIGNALED(status), "killed while trashing item " + std::to_string(k + 1));
}

bool killedAfter(int k)
{
    Cleanup cleanup;
    const Mac mac = cleanup.machine.mac();
    const auto before = TreeSnapshot::take(cleanup.machine.at("~/Library/Caches"));
    bool ok = killCleanUp(cleanup, k);

    const auto history = History::load(mac);
    ok = check(history.size() == 1, "one entry for the clean-up, not " + std::to_string(history.size())) && ok;
    if (!ok)
        return false;
    std::vector<std::string> named;
    for (const auto& relocation : history[0].relocated)
        named.push_back(relocation.to);
    std::sort(named.begin(), named.end());
    ok = check(named == cleanup.inTrash() && named.size() == std::size_t(k), "History names what is in the Trash")
        && ok;
    ok = check(History::offersPutBack(history[0], mac), "Put Back is offered") && ok;

    const auto back = Cleaner::undo("caches", mac, false);
    ok = check(back.status == Status::done && back.relocated.size() == std::size_t(k), "put back: " + back.detail)
        && ok;
    ok = check(before.differences().empty() && cleanup.inTrash().empty(), "every item home, the Trash empty") && ok;
    return ok;
}

TEST(CleanerKilled, HistoryNamesWhatLeftItsPlaceAndPutBackBringsItHome)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const int k : { 1, 3 }) {
        SCOPED_TRACE(k);
        Testing::waitForQuietWorkers();
        EXPECT_EXIT(std::_Exit(killedAfter(k) ? 0 : 1), ::testing::ExitedWithCode(0), "");
    }
}

// Killed after `k` items, then run again to the end: two runs, two entries, each put back on its
// own, in the order `order` gives ("id": the newest in force, twice; "runs": the first run by its
// key, then the second).
bool cleanedAgain(int k, const std::string& order)
{
    Cleanup cleanup;
    const Mac mac = cleanup.machine.mac();
    const auto before = TreeSnapshot::take(cleanup.machine.at("~/Library/Caches"));
    bool ok = killCleanUp(cleanup, k);
    const auto again = Cleaner::clean({ "caches" }, mac, cleanup.catalog, optionsWith(nullptr));
    ok = check(again.size() == 1 && again[0].status == Status::done, "run again to the end") && ok;
    const auto history = History::load(mac);
    if (!check(history.size() == 2 && history[0].run != history[1].run, "two runs, two entries"))
        return false;
    const std::size_t sizes[] = { std::size_t(k), std::size_t(4 - k) };
    const auto offers = [&] {
        const auto now = History::load(mac);
        return now.size() >= 2 ? History::offersPutBack({ now[0], now[1] }, mac) : std::vector<bool> {};
    };
    const std::size_t first = order == "id" ? 1 : 0;
    for (const std::size_t which : { first, 1 - first }) {
        const auto run = order == "id" ? std::nullopt : history[which].run;
        const auto back = Cleaner::undo("caches", mac, false, FileOps::live(), {}, run);
        ok = check(back.status == Status::done && back.relocated.size() == sizes[which],
                   "run " + std::to_string(which + 1) + " put back: " + back.detail)
            && ok;
        // Only that run is put back; the other is still offered until it is.
        const bool other = which == first;
        ok = check(offers() == std::vector<bool> { other && which == 1, other && which == 0 }, "offers follow") && ok;
    }
    ok = check(before.differences().empty() && cleanup.inTrash().empty(), "every item home, the Trash empty") && ok;
    const auto more = Cleaner::undo("caches", mac, false, FileOps::live(), {}, history[0].run);
    return check(more.detail == "Nothing in the history to undo for this.", "a run put back is put back once") && ok;
}

TEST(CleanerKilled, ACleanUpRunAgainIsPutBackRunByRun)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const int k : { 1, 3 })
        for (const char* order : { "id", "runs" }) {
            SCOPED_TRACE(std::to_string(k) + " " + order);
            Testing::waitForQuietWorkers();
            EXPECT_EXIT(std::_Exit(cleanedAgain(k, order) ? 0 : 1), ::testing::ExitedWithCode(0), "");
        }
}

// Two runs moving the same finding to a drive at once: the other run's checked copy takes the name
// right before this run's own copy would. This run moves nothing, whether it sees its copy refused
// the name or is killed right then: History names nothing of it, and never the other run's copy.
bool racedMoveNamesNothing(bool killed)
{
    FakeMachine machine;
    machine.drive("Backup", "/Volumes/Backup", 2'000'000'000, 1'000'000'000);
    const auto longAgo = std::chrono::system_clock::now() - std::chrono::hours(24 * 400);
    machine.file("~/Movies/Trip/clip.mov", 5000).modified("~/Movies/Trip/clip.mov", longAgo);
    machine.modified("~/Movies/Trip", longAgo);
    const Mac mac = machine.mac();
    CleanOptions options = optionsWith(nullptr);
    options.moveTo = "Backup";
    options.scan.now = std::chrono::system_clock::now();
    const Catalog catalog = guardedCatalog();
    std::string id;
    for (const auto& finding : Scanner::scan(mac, catalog, options.scan).findings)
        if (finding.paths.front() == machine.at("~/Movies/Trip"))
            id = finding.id;
    const std::string target = machine.at("/Volumes/Backup/Moved from Mac/Movies/Trip");
    const pid_t child = Testing::quietFork();
    if (child == 0) {
        auto files = std::make_shared<FaultyFileOps>();
        files->before([&](const FileOpCall& call, int) {
            if (call.op != FileOp::moveNoReplace || call.second != target)
                return;
            Platform::copyNoReplace(machine.at("~/Movies/Trip"), target); // the other run's
            if (killed)
                ::raise(SIGKILL);
        });
        options.files = files;
        const auto results = Cleaner::clean({ id }, mac, catalog, options);
        std::_Exit(results.size() == 1 && results[0].status == Status::failed ? 0 : 4);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    bool ok = check(killed ? WIFSIGNALED(status) : WIFEXITED(status) && WEXITSTATUS(status) == 0, "the run failed");
    // Read as the app reads it: its first reading settles what the kill left.
    ok = check(History::Reader(mac).newest(100).entries.empty(), "History names nothing of the run") && ok;
    return check(exists(target + "/clip.mov"), "the other run's copy stays") && ok;
}

class RacedMove : public ::testing::TestWithParam<bool> {};

TEST_P(RacedMove, NamesNoCopyAnotherRunMade)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Testing::waitForQuietWorkers();
    EXPECT_EXIT(std::_Exit(racedMoveNamesNothing(GetParam()) ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Run, RacedMove, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "KilledThen" : "SeesItFail"; });

// The lines a finding's clean-up writes as it goes read as the one line it used to write: the
// same relocations in the same order, the bytes of the whole; a finding of one item is one line.
TEST(CleanerKilled, ACleanUpRunToTheEndReadsAsOneEntry)
{
    for (const bool several : { false, true }) {
        Cleanup cleanup;
        if (!several) {
            auto one = place("caches", "~/Library/Caches/a");
            one.tier = Tier::rebuilds;
            one.action = Action::trash();
            cleanup.catalog.places = { one };
        }
        const Mac mac = cleanup.machine.mac();
        const auto results = Cleaner::clean({ "caches" }, mac, cleanup.catalog, optionsWith(nullptr));
        ASSERT_EQ(results.size(), 1u);
        ASSERT_EQ(results[0].status, Status::done) << results[0].detail;
        const auto history = History::load(mac);
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(movesOf(history[0].relocated), results[0].relocated);
        EXPECT_EQ(history[0].bytes, results[0].bytes);
        // Every line carries the run's token, also the one line of a finding of one item.
        const std::string text = readFile(History::path(mac));
        // Each item's step: the line that names it before, and the one after, all of the run.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), several ? 8 : 2);
        EXPECT_NE(text.find("\"run\":\"" + history[0].run.value_or("?") + ".1\""), std::string::npos);
        EXPECT_EQ(history[0].run.value_or("").size(), 16u);
    }
}

} // namespace
