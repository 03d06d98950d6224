// A drive mounted read-only (a write-protected stick, a hibernated system's NTFS, a read-only btrfs
// snapshot mounted by itself) takes no copy and gives nothing up: the preview says so as the real run
// does, and nothing is touched. This
// executable moves into a mount namespace of its own before any test runs, so its mounts are seen
// by no other process.

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <sys/mount.h>

#include "QuandrilCore/Cleaning/Cleaner.h"
#include "QuandrilCore/ICloud/ICloud.h"
#include "Support/CaseName.h"
#include "Support/LoopDrive.h"
#include "Support/MoveBench.h"
#include "Support/OwnMounts.h"
#include "Support/TrashClient.h"
#include "Support/TreeSnapshot.h"

using namespace Quandril;
using namespace Quandril::Testing;

namespace {

// Before main, while the process has one thread.
const bool ownMounts = enterOwnMounts();

// How Backup is read-only: a tmpfs remounted so, or a read-only btrfs snapshot mounted by itself
// (subvol=), which takes writes as far as statvfs and root's access checks tell, yet refuses every
// file made there.
enum class ReadOnly { remounted, snapshot };

// Backup mounted read-only, holding Caches/old.bin, for as long as the answer lives; nothing, with
// `why`, when it can't be made here.
std::shared_ptr<void> readOnlyBackup(ReadOnly how, Bench& bench, const TempDir& dir, std::string& why)
{
    if (how == ReadOnly::remounted) {
        auto drive = std::make_shared<Mounted>(bench.backup(), std::string(), "size=1m");
        writeFile(bench.backup("/Caches/old.bin"), "old");
        if (::mount(nullptr, bench.backup().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            why = "can't remount it read-only";
        return why.empty() ? drive : nullptr;
    }
    if (!haveTool("btrfs")) {
        why = "btrfs (btrfs-progs) isn't installed, so no snapshot can be made here";
        return nullptr;
    }
    std::shared_ptr<LoopDrive> drive = LoopDrive::make(LoopDrive::Kind::btrfs, dir.path(), dir.path() + "/top", why);
    if (!drive)
        return nullptr;
    const std::string top = drive->top();
    if (!runTool({ "btrfs", "subvolume", "create", top + "/live" }))
        why = "can't make a subvolume";
    writeFile(top + "/live/Caches/old.bin", "old");
    if (why.empty() && !runTool({ "btrfs", "subvolume", "snapshot", "-r", top + "/live", top + "/snapshot" }))
        why = "can't make a read-only snapshot";
    if (why.empty() && !drive->mountAgain(bench.backup(), "subvol=snapshot"))
        why = "can't mount the snapshot by itself";
    return why.empty() ? drive : nullptr;
}

struct ReadOnlyCase {
    const char* name;
    Finding finding;
    std::string detail; // for the preview and the real run alike
    bool forGood = false;
};

class OnAReadOnlyDrive : public ::testing::TestWithParam<std::tuple<ReadOnlyCase, ReadOnly>> {};

TEST_P(OnAReadOnlyDrive, NothingIsPromisedNorTouched)
{
    NEEDS_OWN_MOUNTS();
    const auto& [row, how] = GetParam();
    TempDir dir;
    Bench bench;
    bench.machine.text("~/Movies/Trip/a.mov", "trip").text("~/Library/Sounds/Strings/a.wav", "strings");
    std::string why;
    const auto drive = readOnlyBackup(how, bench, dir, why);
    if (!drive)
        GTEST_SKIP() << why;
    bench.mac();
    const auto before = TreeSnapshot::take(bench.machine.root());

    std::vector<std::string> seen;
    for (const bool dryRun : { true, false }) {
        CleanOptions options = bench.options(dryRun);
        options.linkMove = true;
        options.permanentCaches = row.forGood;
        Finding finding = row.finding;
        if (finding.action.destination)
            finding.action.destination = bench.machine.at(*finding.action.destination);
        const auto result = bench.run(finding, options);
        seen.push_back(std::string(rawValue(result.status)) + ": " + result.detail);
    }
    EXPECT_EQ(seen, (std::vector<std::string> { "refused: " + row.detail, "refused: " + row.detail }));
    EXPECT_EQ(before.differences(), std::vector<std::string> {});
}

const std::string noCopy = "Backup is mounted read-only, so nothing can be copied to it.";

const ReadOnlyCase readOnlyCases[] = {
    { "move to the drive", personalMove({ "~/Movies/Trip" }), noCopy },
    { "move to a destination on it",
      makeFinding("game", Tier::reinstallable,
                  Action(Action::Kind::move, std::nullopt, std::string("/Volumes/Backup/Games/Trip")),
                  { "~/Movies/Trip" }),
      noCopy },
    { "sound library moved with links", soundLibrary({ "~/Library/Sounds/Strings" }), noCopy },
    { "trashed from it", makeFinding("cache", Tier::rebuilds, Action::trash(), { "/Volumes/Backup/Caches" }),
      "/Volumes/Backup/Caches is on Backup, which is mounted read-only, so it can't go to the Trash." },
    { "deleted for good from it", makeFinding("cache", Tier::rebuilds, Action::delete_(), { "/Volumes/Backup/Caches" }),
      "/Volumes/Backup/Caches is on Backup, which is mounted read-only, so it can't be deleted.", true },
};

std::string drivenName(const ::testing::TestParamInfo<std::tuple<ReadOnlyCase, ReadOnly>>& info)
{
    const auto& [row, how] = info.param;
    return caseName(row.name) + (how == ReadOnly::snapshot ? "_snapshot" : "_remounted");
}

INSTANTIATE_TEST_SUITE_P(Clean, OnAReadOnlyDrive,
                         ::testing::Combine(::testing::ValuesIn(readOnlyCases),
                                            ::testing::Values(ReadOnly::remounted, ReadOnly::snapshot)),
                         drivenName);

class ParkingOnAReadOnlyDrive : public ::testing::TestWithParam<ReadOnly> {};

// Files moved off iCloud are parked on the drive: none is, and none is said to be.
TEST_P(ParkingOnAReadOnlyDrive, NothingIsParkedOnIt)
{
    NEEDS_OWN_MOUNTS();
    TempDir dir;
    Bench bench;
    const std::string clip = "~/Library/Mobile Documents/com~apple~CloudDocs/clip.mov";
    bench.machine.file(clip, 1000);
    std::string why;
    const auto drive = readOnlyBackup(GetParam(), bench, dir, why);
    if (!drive)
        GTEST_SKIP() << why;
    const Mac& mac = bench.mac();
    const CloudScan scan = ICloud::scan(mac, std::nullopt, 100, 500, 1'000'000);
    const auto before = TreeSnapshot::take(bench.machine.root());

    std::vector<std::string> seen;
    for (const bool dryRun : { true, false }) {
        const CloudOptions options { .drive = "Backup", .chunkBytes = 1'000'000, .agreed = true, .dryRun = dryRun };
        for (const auto& result : ICloud::clean({ ICloud::itemID(bench.machine.at(clip)) }, scan, mac, options, {}, {}))
            seen.push_back(std::string(rawValue(result.status)) + ": " + result.detail);
    }
    EXPECT_EQ(seen, (std::vector<std::string> { "refused: " + noCopy, "refused: " + noCopy }));
    EXPECT_EQ(before.differences(), std::vector<std::string> {});
}

INSTANTIATE_TEST_SUITE_P(Clean, ParkingOnAReadOnlyDrive, ::testing::Values(ReadOnly::remounted, ReadOnly::snapshot),
                         [](const auto& info) {
                             return std::string(info.param == ReadOnly::snapshot ? "snapshot" : "remounted");
                         });

} // namespace
