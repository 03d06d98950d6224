// A stop asked for part way through one item of a clean-up, with the item copied across mounts:
// History and the Trash hold exactly what moved. This executable moves into a mount namespace of
// its own before any test runs, so the mounts it makes are seen by no other process and go with it.

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QuandrilCore/Cleaning/Cleaner.h"
#include "QuandrilCore/Cleaning/CleanerInternal.h"
#include "QuandrilCore/Machine/FileHelpers.h"
#include "QuandrilCore/Machine/Mac.h"
#include "Support/CleanerFixtures.h"
#include "Support/FakeMachine.h"
#include "Support/MiniCatalog.h"
#include "Support/OwnMounts.h"
#include "Support/SystemState.h"
#include "Support/TrashClient.h"

using namespace Quandril;
using namespace Quandril::Testing;

namespace {

// Before main, while the process has one thread.
const bool ownMounts = enterOwnMounts();

// Files enough that a removal or a copy of the folder asks for the stop part way.
void manyFiles(FakeMachine& machine, const std::string& folder)
{
    for (int d = 0; d < 20; ++d)
        for (int f = 0; f < 30; ++f)
            machine.file(folder + "/d" + std::to_string(d) + "/f" + std::to_string(f) + ".bin", 100);
}

std::size_t filesUnder(const std::string& folder)
{
    std::size_t count = 0;
    if (!exists(folder))
        return count;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        count += entry.is_regular_file() ? 1 : 0;
    return count;
}

// The stop comes while the second of two cache folders goes, a long one: deleted for good it stops
// between entries, what went counted; trashed across mounts (copied: ~/Library/Caches is mounted
// again on itself) the copy is abandoned and removed, and the folder stays whole. History's line
// says exactly what was done, and the Trash holds only what moved.
TEST(StoppedWithinAnItem, HistorySaysWhatWasDone)
{
    NEEDS_OWN_MOUNTS();
    for (const bool permanent : { true, false }) {
        SCOPED_TRACE(permanent ? "deleted for good" : "moved to the Trash");
        FakeMachine machine;
        machine.file("~/Library/Caches/Small/a.bin", 1000);
        manyFiles(machine, "~/Library/Caches/Big");
        const std::string caches = machine.at("~/Library/Caches");
        const Mounted again(caches, caches);
        Catalog catalog = guardedCatalog();
        auto both = place("two-caches", "~/Library/Caches/Small");
        both.paths = { "~/Library/Caches/Small", "~/Library/Caches/Big" };
        both.action = permanent ? Action::delete_() : Action::trash();
        catalog.places = { both };
        const Mac mac = machine.mac();
        const std::int64_t before = mac.usage(caches + "/Small").bytes + mac.usage(caches + "/Big").bytes;

        auto files = std::make_shared<FaultyFileOps>();
        int items = 0;
        CleanOptions options = stoppingAfter(2, files, items);
        options.permanentCaches = permanent;
        const auto results = Cleaner::clean({ "two-caches" }, mac, catalog, options);
        ASSERT_EQ(results.size(), 1u);
        const std::size_t left = filesUnder(caches + "/Big");
        const std::int64_t freed = before - mac.usage(caches + "/Big").bytes;

        const auto history = History::load(mac);
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ((std::vector<std::string> { std::string(rawValue(results[0].status)), results[0].detail,
                                              std::to_string(results[0].bytes), std::to_string(history[0].bytes),
                                              std::to_string(history[0].relocated.size()),
                                              exists(caches + "/Small") ? "Small there" : "Small gone" }),
                  (std::vector<std::string> {
                      "done",
                      permanent
                          ? "Stopped part way through ~/Library/Caches/Big (item 2 of 2); the rest is still there."
                          : "Stopped after 1 of 2 items; the others are still there.",
                      std::to_string(freed), std::to_string(freed), permanent ? "0" : "1", "Small gone" }));
        if (permanent) {
            EXPECT_GT(left, 0u);
            EXPECT_LT(left, 600u);
        } else {
            EXPECT_EQ(left, 600u);
            EXPECT_EQ(Testing::movesOf(history[0].relocated),
                      (std::vector<Relocation> { { caches + "/Small", machine.at("~/.Trash/Small"), {}, {} } }));
            EXPECT_EQ(sortedNames(machine.at("~/.Trash")), (std::vector<std::string> { "Small" }));
        }
    }
}

// The same stop in the middle of a copy into the desktop's Trash, on a home of its own: the
// partial copy and the record of the item not moved are gone, as trash-list shows.
TEST(StoppedWithinAnItem, TheTrashKeepsOnlyWhatMoved)
{
    NEEDS_OWN_MOUNTS();
    if (!haveTool("trash-list"))
        GTEST_SKIP() << "trash-cli isn't installed (scripts/install-deps installs it)";
    FakeMachine machine;
    const Mounted home(machine.home(), {}, "size=64m");
    machine.file("~/Library/Caches/Small/a.bin", 1000);
    manyFiles(machine, "~/Library/Caches/Big");
    const std::string caches = machine.at("~/Library/Caches");
    const Mounted again(caches, caches);
    const ScopedEnv homeVariable("HOME", machine.home()), dataVariable("XDG_DATA_HOME", std::nullopt);
    const Mac mac { "", machine.home(), std::nullopt };

    auto files = std::make_shared<FaultyFileOps>();
    int items = 0;
    const CleanOptions options = stoppingAfter(2, files, items);
    const auto result = Cleaner::act(makeFinding("f", Tier::rebuilds, Action::trash(),
                                                 { caches + "/Small", caches + "/Big" }),
                                     reportOf(mac), mac, PathGuard(guardedCatalog(), mac), options);

    const std::string trash = machine.home() + "/.local/share/Trash";
    EXPECT_EQ((std::vector<std::string> { std::string(rawValue(result.status)), result.detail,
                                          std::to_string(filesUnder(caches + "/Big")) }),
              (std::vector<std::string> { "done", "Stopped after 1 of 2 items; the others are still there.", "600" }));
    EXPECT_EQ(Testing::movesOf(result.relocated),
              (std::vector<Relocation> { { caches + "/Small", trash + "/files/Small", {}, {} } }));
    EXPECT_EQ(sortedNames(trash + "/files"), (std::vector<std::string> { "Small" }));
    EXPECT_EQ(sortedNames(trash + "/info"), (std::vector<std::string> { "Small.trashinfo" }));
    EXPECT_EQ(trashListedPlaces(), (std::vector<std::string> { caches + "/Small" }));
}

} // namespace
