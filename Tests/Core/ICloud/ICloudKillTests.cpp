// A parking killed, or cut off by a power cut, at any step: once the next cleanup has settled what
// it left, History names every file that left iCloud, parking the rest again uses the copy a kill
// left whole instead of making another beside it, and Put Back brings every file home. This
// executable moves into a mount namespace of its own before any test runs.

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "QuandrilCore/ICloud/ICloud.h"
#include "QuandrilCore/Machine/FileHelpers.h"
#include "Support/BegunParking.h"
#include "Support/FakeMachine.h"
#include "Support/FaultyFileOps.h"
#include "Support/OwnMounts.h"
#include "Support/PulledDrive.h"
#include "Support/QuietFork.h"

using namespace Quandril;
using namespace Quandril::Testing;
using Status = CleanResult::Status;

namespace {

// Before main, while the process has one thread.
const bool ownMounts = enterOwnMounts();

const std::string cloud = "~/Library/Mobile Documents/com~apple~CloudDocs";
const std::string parking = "/Volumes/Backup/Removed from iCloud/iCloud Drive";

// Killed at the `step`-th moment: right before or right after each change a parking makes.
class KilledAt : public FaultyFileOps {
public:
    explicit KilledAt(int step)
        : step_(step)
    {
    }
    std::int64_t remove(const std::string& path) override
    {
        at();
        const auto freed = FaultyFileOps::remove(path);
        at();
        return freed;
    }
    void moveNoReplace(const std::string& from, const std::string& to) override
    {
        at();
        FaultyFileOps::moveNoReplace(from, to);
        at();
    }
    void createFolder(const std::string& path) override
    {
        at();
        FaultyFileOps::createFolder(path);
        at();
    }
    void copy(const std::string& from, const std::string& to) override
    {
        at();
        FaultyFileOps::copy(from, to);
        at();
    }

private:
    void at()
    {
        if (++seen_ == step_)
            ::raise(SIGKILL);
    }
    int step_;
    int seen_ = 0;
};

// Two iCloud files and a drive "Backup", scanned; `files` the iCloud paths, `contents` theirs.
struct TwoFiles {
    explicit TwoFiles(const std::string& drive = {})
    {
        machine.drive("Backup", "/Volumes/Backup", 32'000'000, 20'000'000);
        if (!drive.empty())
            pulled.emplace(machine.root(), machine.at("/Volumes/Backup"));
        for (const auto& [name, content] : { std::pair { "clip.mov", std::string(300'000, 'c') },
                                             std::pair { "song.m4a", std::string(70'000, 's') } }) {
            files.push_back(machine.at(cloud + "/" + name));
            contents.push_back(content);
            writeFile(files.back(), content);
        }
        mac.emplace(machine.mac());
        scan = ICloud::scan(*mac, std::nullopt, 100, 500, 1'000'000);
    }

    std::vector<CleanResult> park(std::shared_ptr<FileOps> ops, std::size_t count = 2)
    {
        CloudOptions options { .drive = "Backup", .chunkBytes = 1'000'000, .marginBytes = 1000, .agreed = true };
        options.files = std::move(ops);
        std::vector<std::string> ids;
        for (std::size_t i = 0; i < count; ++i)
            ids.push_back(ICloud::itemID(files[i]));
        return ICloud::clean(ids, scan, *mac, options, {}, {});
    }

    // Killed in a child at the step: the child must not get to the end.
    void parkKilledAt(int step, std::size_t count = 2)
    {
        GTEST_FLAG_SET(death_test_style, "fast");
        Testing::waitForQuietWorkers();
        EXPECT_EXIT(
            {
                park(std::make_shared<KilledAt>(step), count);
                std::_Exit(0);
            },
            ::testing::KilledBySignal(SIGKILL), "");
    }

    // The parked copy History names for the file in an entry in force, whole; "" when none.
    std::string named(std::size_t i) const
    {
        for (const auto& entry : History::load(*mac))
            for (const auto& relocation : entry.relocated)
                if (!entry.isUndone() && relocation.from == files[i] && relocation.parked
                    && readFile(relocation.to) == contents[i])
                    return relocation.to;
        return {};
    }

    // Every file that left iCloud is named; Put Back brings each home as it was.
    void namedAndPutBack(std::size_t count = 2)
    {
        for (std::size_t i = 0; i < count; ++i) {
            SCOPED_TRACE(files[i]);
            if (exists(files[i]))
                continue;
            EXPECT_NE(named(i), "") << "left iCloud without History naming it";
            const auto back = Cleaner::undo(ICloud::itemID(files[i]), *mac, false);
            EXPECT_EQ(back.status, Status::done) << back.detail;
            EXPECT_TRUE(exists(files[i]) && readFile(files[i]) == contents[i]);
        }
    }

    FakeMachine machine;
    std::optional<PulledDrive> pulled;
    std::optional<Mac> mac;
    CloudScan scan;
    std::vector<std::string> files, contents;
};

// Each file makes its folder, copies, gives the checked copy its name and leaves iCloud: before and
// after each of those four changes, for each of the two files, sixteen moments in all.
class KilledParking : public ::testing::TestWithParam<int> {};

TEST_P(KilledParking, IsSettledAndParksEachFileOnce)
{
    TwoFiles two;
    two.parkKilledAt(GetParam());
    ICloud::settle(*two.mac);
    for (std::size_t i = 0; i < 2; ++i)
        EXPECT_TRUE(exists(two.files[i]) || two.named(i) != "") << two.files[i] << " left iCloud unnamed";

    // Parked again: what is still in iCloud goes, and a copy the kill left whole is used.
    for (const auto& result : two.park(std::make_shared<FaultyFileOps>()))
        EXPECT_TRUE(result.status == Status::done || result.detail == "It changed or moved since the scan; scan again.")
            << result.detail;
    auto names = listNames(two.machine.at(parking));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string> { "clip.mov", "song.m4a" }));
    two.namedAndPutBack();
    EXPECT_EQ(listNames(two.machine.at(parking)), std::vector<std::string> {});
}

INSTANTIATE_TEST_SUITE_P(ICloud, KilledParking, ::testing::Range(1, 17));

// A power cut right after the file left iCloud: the drive keeps what was made sure of, which is
// the parked copy under its name, and History names it.
TEST(PowerCutParking, LeavesTheParkedCopyNamedAndWhole)
{
    NEEDS_OWN_MOUNTS();
    TwoFiles one("pulled");
    one.parkKilledAt(8, 1);
    one.pulled->pull();
    one.pulled->plugBack();
    ASSERT_FALSE(exists(one.files[0]));
    ICloud::settle(*one.mac);
    one.namedAndPutBack(1);
}

// Settles from another thread, as the app's first reading of History may, right before each
// checked copy takes its name: while the parking's begin line stands and its copy has no name yet.
class SettlingMidway : public FaultyFileOps {
public:
    explicit SettlingMidway(const Mac& mac)
        : mac_(mac)
    {
    }
    void moveNoReplace(const std::string& from, const std::string& to) override
    {
        std::thread([this] { ICloud::settle(mac_); }).join();
        ++settlings;
        FaultyFileOps::moveNoReplace(from, to);
    }
    int settlings = 0;

private:
    const Mac& mac_;
};

// A parking under way is no parking cut short: settling leaves it be, and History names each file
// once, as parked.
TEST(ICloudSettle, LeavesAParkingUnderWayBe)
{
    TwoFiles two;
    const auto ops = std::make_shared<SettlingMidway>(*two.mac);
    for (const auto& result : two.park(ops))
        EXPECT_EQ(result.status, Status::done) << result.detail;
    EXPECT_GE(ops->settlings, 2);
    EXPECT_EQ(readFile(History::path(*two.mac)).find("\"settled\""), std::string::npos);
    EXPECT_NE(two.named(0), "");
    EXPECT_NE(two.named(1), "");
}

// What settling finds decides what History says: a whole copy is named when its file has gone from
// iCloud or is the same byte for byte; anything else moved nothing; a drive not mounted waits.
TEST(ICloudSettle, NamesOnlyAWholeCopyAndWaitsForItsDrive)
{
    struct Row {
        bool originalStays;
        std::optional<std::string> copy; // the parked copy's content, none when there is none
        bool mounted;
        const char* says; // "named", "settled", "waits"
    };
    const Row rows[] = {
        { false, "same", true, "named" },         { true, "same", true, "named" },
        { true, "different", true, "settled" },   { true, std::nullopt, true, "settled" },
        { false, std::nullopt, true, "settled" }, { false, "same", false, "waits" },
    };
    for (const auto& row : rows) {
        FakeMachine machine;
        machine.drive("Backup", "/Volumes/Backup", 32'000'000, 20'000'000);
        const Mac mac = machine.mac();
        const std::string file = machine.at(cloud + "/a.txt"), copy = machine.at(parking + "/a.txt");
        if (row.originalStays)
            writeFile(file, "same");
        if (row.copy)
            writeFile(copy, *row.copy);
        if (!row.mounted)
            std::filesystem::rename(machine.at("/Volumes/Backup"), machine.at("/Volumes/Away"));
        const HistoryEntry begin = Testing::begunParking(file, copy, "a.txt");
        ASSERT_TRUE(History::append(begin, mac));
        ICloud::settle(mac);
        ICloud::settle(mac); // once settled, a begun parking stays so
        const std::string text = readFile(History::path(mac));
        const auto lines = std::count(text.begin(), text.end(), '\n');
        const auto entries = History::load(mac);
        const std::string says = lines == 1 ? "waits" : entries.size() == 1 ? "named" : "settled";
        EXPECT_EQ(says, row.says) << row.originalStays << row.copy.value_or("(none)") << row.mounted;
        EXPECT_LE(lines, 2);
    }
}

} // namespace
