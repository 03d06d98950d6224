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
#include <sys/wait.h>
#include <unistd.h>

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

// Settles while each parking is under way, as the app's first reading of History may: from another
// thread right before its checked copy takes its name, while the parking's begin line stands and
// its copy has no name yet; or, given pipes, from another process right after it took it.
class SettlingMidway : public FaultyFileOps {
public:
    explicit SettlingMidway(const Mac& mac, int toSettler = -1, int fromSettler = -1)
        : mac_(mac)
        , toSettler_(toSettler)
        , fromSettler_(fromSettler)
    {
    }
    void moveNoReplace(const std::string& from, const std::string& to) override
    {
        if (toSettler_ < 0)
            std::thread([this] { ICloud::settle(mac_); }).join();
        ++settlings;
        FaultyFileOps::moveNoReplace(from, to);
        char byte = 'p';
        if (toSettler_ >= 0 && (::write(toSettler_, &byte, 1) != 1 || ::read(fromSettler_, &byte, 1) != 1))
            std::_Exit(2);
    }
    int settlings = 0;

private:
    const Mac& mac_;
    int toSettler_, fromSettler_;
};

// Parks both files in a child that stops right after each checked copy took its name, while this
// process settles; the number of settlings.
int settledFromAnotherProcess(TwoFiles& two)
{
    int up[2], down[2];
    if (::pipe(up) != 0 || ::pipe(down) != 0)
        return -1;
    const pid_t child = Testing::quietFork();
    if (child == 0) {
        ::close(up[0]);
        const auto results = two.park(std::make_shared<SettlingMidway>(*two.mac, up[1], down[0]));
        std::_Exit(std::all_of(results.begin(), results.end(), [](const auto& r) { return r.status == Status::done; })
                       ? 0
                       : 1);
    }
    ::close(up[1]);
    int settlings = 0;
    for (char byte = 0; ::read(up[0], &byte, 1) == 1; ++settlings) {
        ICloud::settle(*two.mac);
        (void)!::write(down[1], "g", 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    for (const int fd : { up[0], down[0], down[1] })
        ::close(fd);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? settlings : -1;
}

// A parking under way is no parking cut short, whichever process settles: settling leaves it be,
// History names each file once, as parked, with its own bytes, and Put Back brings each home once.
class SettlingUnderWay : public ::testing::TestWithParam<bool> {};

TEST_P(SettlingUnderWay, LeavesTheParkingBe)
{
    TwoFiles two;
    if (GetParam()) {
        EXPECT_EQ(settledFromAnotherProcess(two), 2);
    } else {
        const auto ops = std::make_shared<SettlingMidway>(*two.mac);
        for (const auto& result : two.park(ops))
            EXPECT_EQ(result.status, Status::done) << result.detail;
        EXPECT_GE(ops->settlings, 2);
    }
    EXPECT_EQ(readFile(History::path(*two.mac)).find("\"settled\""), std::string::npos);
    const auto history = History::load(*two.mac);
    ASSERT_EQ(history.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(history[i].relocated.size(), 1u);
        EXPECT_EQ(history[i].bytes, std::int64_t(two.contents[i].size()));
    }
    two.namedAndPutBack();
    for (const auto& entry : History::load(*two.mac))
        EXPECT_FALSE(History::offersPutBack(entry, *two.mac)) << entry.title;
}

INSTANTIATE_TEST_SUITE_P(ICloud, SettlingUnderWay, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "InAnotherProcess" : "InThisOne"; });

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
