/*
 * Exercises the Mac machine model in two forms: a fake one built over a temporary root from a
 * fixture, and a live one built with an empty root and a chosen home. Fake machines come from
 * fakeAt, from Mac::fake reading quandril-fixture.json, or from the FakeMachine helper. Their
 * answers about drives, cloud folders, usage, tools, running apps, last-used dates and simulator
 * runtimes are checked against that fixture. Live machines get temporary homes and altered PATH or
 * XDG_DATA_HOME values, so which, run and trashBytes touch only scratch folders. The free
 * functions are checked by tables of cases: fixture JSON coding, fileProvider,
 * parseSimulatorRuntimes and adminShellLine.
 */
#include "QuandrilCore/Machine/Mac.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "QuandrilCore/Machine/FileHelpers.h"
#include "QuandrilCore/Platform/Basics/IsoDate.h"
#include "Support/FakeMachine.h"
#include "Support/SystemState.h"

using namespace Quandril;
using Quandril::Testing::FakeMachine;
using Quandril::Testing::makeFolders;
using Quandril::Testing::ownBytes;
using Quandril::Testing::ScopedEnv;
using Quandril::Testing::TempDir;
using Quandril::Testing::writeFile;

namespace {

// The int64 bounds are the saturated values expected when a simulator size or a scaled size falls
// out of range.
constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t smallest = std::numeric_limits<std::int64_t>::min();

// Sets the file-provider attribute; false where the file system keeps no user attributes.
bool setProvider(const std::string& path, const std::string& value)
{
    // lsetxattr acts on a symbolic link itself rather than its target, and flag 0 creates or
    // replaces the attribute.
    return ::lsetxattr(path.c_str(), "user.com.apple.file-provider-domain-id", value.data(), value.size(), 0) == 0;
}

// The home is always root plus /Users/me, and a default Fixture leaves every optional member
// unset.
Mac fakeAt(const std::string& root, Fixture fixture = {})
{
    return Mac(root, root + "/Users/me", std::move(fixture));
}

// A live-style machine (no fixture) whose home is a temporary folder, never the real one.
Mac liveWithHome(const std::string& home)
{
    // With an empty root, display paths and real paths differ only in how the home is written, as
    // the live cases below check.
    return Mac("", home, std::nullopt);
}

} // namespace

TEST(MacPaths, DisplayToRealAndBack)
{
    Mac fake = fakeAt("/tmp/fx");
    struct Case {
        std::string display;
        std::string real;
    };
    // Only a bare ~ or a ~/ prefix names the home. ~other is appended to the root as written, with
    // no separator added, so it becomes /tmp/fx~other/x.
    const std::vector<Case> toReal {
        { "~", "/tmp/fx/Users/me" },
        { "~/a", "/tmp/fx/Users/me/a" },
        { "~/Library/Caches", "/tmp/fx/Users/me/Library/Caches" },
        { "/Applications", "/tmp/fx/Applications" },
        { "/", "/tmp/fx/" },
        { "~other/x", "/tmp/fx~other/x" },
    };
    for (const auto& c : toReal)
        EXPECT_EQ(fake.path(c.display), c.real) << c.display;

    // Going back, the root shows as / with or without a trailing slash. A prefix counts only when
    // it ends at a separator, so /Users/me2 and /tmp/fx2 are not inside the home or root, and
    // paths outside the root come back unchanged.
    const std::vector<Case> toDisplay {
        { "~", "/tmp/fx/Users/me" },
        { "~/a", "/tmp/fx/Users/me/a" },
        { "/", "/tmp/fx" },
        { "/", "/tmp/fx/" },
        { "/Applications/A.app", "/tmp/fx/Applications/A.app" },
        { "/Users/me2/x", "/tmp/fx/Users/me2/x" }, // a sibling of the home is not inside it
        { "/tmp/fx2/a", "/tmp/fx2/a" },            // a sibling of the root is not inside it
        { "/tmp/fx2", "/tmp/fx2" },
        { "/elsewhere", "/elsewhere" },
    };
    for (const auto& c : toDisplay)
        EXPECT_EQ(fake.display(c.real), c.display) << c.real;

    // The live machine maps only the home to ~; every other absolute path passes through both ways
    // as written.
    Mac live = liveWithHome("/Users/me");
    for (const Case& c : { Case { "~", "/Users/me" }, Case { "~/Music", "/Users/me/Music" },
                           Case { "/Applications/A.app", "/Applications/A.app" } }) {
        EXPECT_EQ(live.path(c.display), c.real);
        EXPECT_EQ(live.display(c.real), c.display);
    }
    // /Users/meadow begins with the home's text but not at a separator, so it keeps its full form.
    EXPECT_EQ(live.display("/Users/meadow/x"), "/Users/meadow/x");
}

TEST(MacFixture, LoadingFailsOnBadFixtures)
{
    struct Case {
        const char* label;
        const char* json;
        const char* failingKey; // the key path the error names
    };
    // The drives list is required and must hold objects with text names and integral sizes.
    // Optional members may be absent, but once present they must have the right type. A lastUsed
    // date is named by its map key after a dot. Malformed JSON and a non-object top level are
    // expected to name no key at all.
    const std::vector<Case> cases {
        { "no drives", R"({"running": []})", "drives" },
        { "null drives", R"({"drives": null})", "drives" },
        { "drives not a list", R"({"drives": {}})", "drives" },
        { "drive lacking free", R"({"drives": [{"name": "HD", "path": "/", "total": 10}]})", "drives[0].free" },
        { "drive with null name", R"({"drives": [{"name": null, "path": "/", "total": 1, "free": 1}]})",
          "drives[0].name" },
        { "fractional total", R"({"drives": [{"name": "HD", "path": "/", "total": 1.5, "free": 1}]})",
          "drives[0].total" },
        { "tools not a list", R"({"drives": [], "tools": "git"})", "tools" },
        { "scale as text", R"({"drives": [], "scale": "0.3"})", "scale" },
        { "lastUsed date not text", R"({"drives": [], "lastUsed": {"/Applications/A.app": 5}})",
          "lastUsed./Applications/A.app" },
        { "runtime lacking bytes", R"({"drives": [], "simRuntimes": [{"id": "a", "name": "iOS 17"}]})",
          "simRuntimes[0].bytes" },
        { "not JSON", R"({"drives": [)", "" },
        { "not an object", R"([])", "" },
    };
    // Each case gets its own folder, so no fixture file carries over to the next case.
    for (const auto& c : cases) {
        TempDir dir;
        writeFile(dir.path() + "/quandril-fixture.json", c.json);
        // Mac::fake reads quandril-fixture.json from the folder it is given, and decodeFailure
        // returns the key path named by the decoding error.
        EXPECT_EQ(Testing::decodeFailure([&] { Mac::fake(dir.path()); }), c.failingKey) << c.label;
    }
}

TEST(MacFixture, UnreadableFixtureFileNamesTheFile)
{
    TempDir missing;
    // A missing file must come out as a runtime_error naming the full fixture path. The
    // DecodeError handler is placed first so a decode failure is told apart from a read failure.
    try {
        Mac::fake(missing.path());
        ADD_FAILURE() << "loaded without a fixture";
    } catch (const Json::DecodeError&) {
        ADD_FAILURE() << "a missing file is a read error";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find(missing.path() + "/quandril-fixture.json"), std::string::npos)
            << error.what();
    }

    TempDir folder;
    // A folder standing at the fixture's path cannot be read as a file, so it also throws.
    makeFolders(folder.path() + "/quandril-fixture.json");
    EXPECT_THROW(Mac::fake(folder.path()), std::runtime_error);
}

TEST(MacFixture, OnlyDrivesGivesAnEmptyMachine)
{
    TempDir dir;
    // Unknown members, at the top level and inside a drive, are ignored. A null optional member
    // counts as absent, so running being null gives an empty set.
    writeFile(dir.path() + "/quandril-fixture.json",
              R"({"drives": [{"name": "HD", "path": "/", "total": 100, "free": 40, "extra": true}],
                  "running": null, "unknown": [1, 2]})");
    // The given path is resolved: a trailing separator and a dot do not reach the root.
    Mac mac = Mac::fake(dir.path() + "/./");
    EXPECT_EQ(mac.root, dir.path());
    EXPECT_EQ(mac.home, dir.path() + "/Users/me");
    ASSERT_TRUE(mac.isFake());
    EXPECT_TRUE(mac.runningBundleIDs().empty());
    EXPECT_EQ(mac.which("git"), std::nullopt);
    EXPECT_EQ(mac.lastUsed(dir.path() + "/Applications/A.app"), std::nullopt);
    EXPECT_EQ(mac.simulatorRuntimes(), std::nullopt);
    EXPECT_EQ(mac.fixture->scale, std::nullopt);
    // Even with no cloud member in the fixture, the cloud list holds the two fixed entries in this
    // order: Mobile Documents as iCloud Drive, then CloudStorage as a generic cloud drive.
    EXPECT_EQ(mac.cloud,
              (std::vector<CloudFolder> { { mac.home + "/Library/Mobile Documents", "iCloud Drive" },
                                          { mac.home + "/Library/CloudStorage", "a cloud drive" } }));
}

TEST(MacFixture, EncodesWhatItDecodes)
{
    Fixture full;
    // Every member is set, so the encoding below shows them all, in the order drives, running,
    // lastUsed, tools, simRuntimes, scale, cloud, with no spaces.
    full.drives = { { "HD", "/", 100, 40 }, { "Backup", "/Volumes/Backup", 7, 3 } };
    full.running = std::vector<std::string> { "com.example.a" };
    full.lastUsed = std::map<std::string, std::string> { { "/Applications/A.app", "2025-01-31T09:30:00Z" } };
    full.tools = std::vector<std::string> { "git", "brew" };
    full.simRuntimes = std::vector<SimRuntime> { { "r1", "iOS 17.4", 5 } };
    full.scale = 0.25;
    full.cloud = std::vector<std::string> { "~/Sync" };

    Json::Value encoded = toJson(full);
    EXPECT_EQ(Json::dump(encoded),
              R"({"drives":[{"name":"HD","path":"/","total":100,"free":40},)"
              R"({"name":"Backup","path":"/Volumes/Backup","total":7,"free":3}],)"
              R"("running":["com.example.a"],"lastUsed":{"/Applications/A.app":"2025-01-31T09:30:00Z"},)"
              R"("tools":["git","brew"],"simRuntimes":[{"id":"r1","name":"iOS 17.4","bytes":5}],)"
              R"("scale":0.25,"cloud":["~/Sync"]})");
    // Decoding the encoding and encoding it again must give the same JSON, so no member is lost or
    // reshaped on the way.
    EXPECT_EQ(toJson(Json::decodeAs<Fixture>(encoded)), encoded);

    Fixture bare;
    // Unset optional members are left out entirely, so a default Fixture writes only its empty
    // drives list.
    EXPECT_EQ(Json::dump(toJson(bare)), R"({"drives":[]})");
}

TEST(MacQueries, DrivesOfAFakeMachine)
{
    FakeMachine machine;
    // FakeMachine supplies a boot drive of its own, and drives added here follow it in the result.
    machine.drive("Backup", "/Volumes/Backup", 2'000, 1'500);
    Mac mac = machine.mac();
    auto drives = mac.drives();
    ASSERT_EQ(drives.size(), 2u);
    // The drive at / sits at the fake root and alone has true in the third field. In both drives
    // the last two numbers repeat the fixture's free value.
    EXPECT_EQ(drives[0],
              (DriveInfo { "Macintosh HD", machine.root(), true, 500'000'000'000, 100'000'000'000, 100'000'000'000 }));
    // A drive's fixture path is joined onto the fake root.
    EXPECT_EQ(drives[1], (DriveInfo { "Backup", machine.root() + "/Volumes/Backup", false, 2'000, 1'500, 1'500 }));
}

TEST(MacQueries, CloudListAndCloudFolder)
{
    FakeMachine machine;
    // ~/Sync is listed twice, and the fixed Mobile Documents folder is listed again, so duplicate
    // handling is checked.
    machine.fixture()["cloud"] = { "~/Library/Mobile Documents", "~/Sync", "~/Sync", "/Shared/Box" };
    Mac mac = machine.mac();
    const std::string home = machine.home();
    // Duplicates are dropped and the first position is kept. Fixture entries follow the two fixed
    // ones, carry the iCloud Drive label, and absolute entries are placed under the fake root.
    EXPECT_EQ(mac.cloud,
              (std::vector<CloudFolder> {
                  { home + "/Library/Mobile Documents", "iCloud Drive" },
                  { home + "/Library/CloudStorage", "a cloud drive" },
                  { home + "/Sync", "iCloud Drive" },
                  { machine.root() + "/Shared/Box", "iCloud Drive" },
              }));

    struct Case {
        std::string path;
        std::optional<std::string> folder;
    };
    // cloudFolder returns the cloud entry that contains a path, the entry itself included, matched
    // at separators. A parent of a cloud folder, such as ~/Library or the home, is inside none.
    const std::vector<Case> cases {
        { home + "/Sync", home + "/Sync" },
        { home + "/Sync/a/b", home + "/Sync" },
        { home + "/Sync2", std::nullopt },
        { home + "/Library/CloudStorage/Dropbox/x", home + "/Library/CloudStorage" },
        { home + "/Library", std::nullopt },
        { home, std::nullopt },
    };
    for (const auto& c : cases) {
        auto found = mac.cloudFolder(c.path);
        // Only the found folder's path is compared, so the label plays no part in these cases.
        EXPECT_EQ(found ? std::optional(found->path) : std::nullopt, c.folder) << c.path;
    }
}

TEST(MacQueries, FileProviderNamesTheService)
{
    TempDir dir;
    const std::string icloud = dir.path() + "/icloud", other = dir.path() + "/other", plain = dir.path() + "/plain";
    for (const auto& folder : { icloud, other, plain })
        makeFolders(folder);
    // The first attribute write doubles as a probe: if it fails, the file system holds no user
    // attributes and the rest cannot run.
    if (!setProvider(icloud, "com.apple.CloudDocs.iCloudDriveFileProvider"))
        GTEST_SKIP() << "this file system keeps no user attributes";
    ASSERT_TRUE(setProvider(other, "com.getdropbox.dropbox.fileprovider"));
    ASSERT_EQ(::symlink(icloud.c_str(), (dir.path() + "/link").c_str()), 0);

    // Both CloudDocs values used here read as iCloud Drive and the other values as a generic cloud
    // drive. A folder without the attribute, or a path that does not exist, gives nothing.
    EXPECT_EQ(fileProvider(icloud), "iCloud Drive");
    EXPECT_EQ(fileProvider(other), "a cloud drive");
    EXPECT_EQ(fileProvider(plain), std::nullopt);
    EXPECT_EQ(fileProvider(dir.path() + "/link"), std::nullopt); // the link's own attributes lack it
    EXPECT_EQ(fileProvider(dir.path() + "/missing"), std::nullopt);

    // A synced standard folder of the home joins the cloud list after the two fixed entries.
    FakeMachine machine;
    machine.folder("~/Documents").folder("~/Music");
    // cloud is a field filled when the Mac is built, so the attributes must be in place before
    // mac() is called.
    ASSERT_TRUE(setProvider(machine.at("~/Music"), "com.apple.CloudDocs"));
    ASSERT_TRUE(setProvider(machine.at("~/Documents"), "com.example.sync"));
    Mac mac = machine.mac();
    ASSERT_EQ(mac.cloud.size(), 4u);
    // Documents comes before Music even though Music was tagged first, so the list does not follow
    // the order of tagging.
    EXPECT_EQ(mac.cloud[2], (CloudFolder { machine.at("~/Documents"), "a cloud drive" }));
    EXPECT_EQ(mac.cloud[3], (CloudFolder { machine.at("~/Music"), "iCloud Drive" }));
}

TEST(MacQueries, UsageLeavesCloudContentsOut)
{
    FakeMachine machine;
    machine.fixture()["cloud"] = { "~/Library/Sync" };
    // Two 200,000-byte files sit inside cloud folders, one fixed and one from the fixture, beside
    // a small cache file outside them.
    machine.file("~/Library/Mobile Documents/big", 200'000)
        .file("~/Library/Sync/big", 200'000)
        .file("~/Library/Caches/x", 5'000);
    Mac mac = machine.mac();

    const std::string library = machine.at("~/Library");
    // The expected total counts each folder's own blocks and the cache file, but none of the files
    // inside cloud folders. A cloud folder still counts its own blocks.
    std::int64_t expected = ownBytes(library) + ownBytes(library + "/Mobile Documents") + ownBytes(library + "/Sync")
        + ownBytes(library + "/Caches") + ownBytes(library + "/Caches/x");
    // The second Usage field counts unreadable entries, which is zero here. A missing path later
    // gives 1.
    EXPECT_EQ(mac.usage(library), (Usage { expected, 0 }));
    EXPECT_EQ(mac.usage(library + "/Mobile Documents").bytes, ownBytes(library + "/Mobile Documents"));
    EXPECT_EQ(mac.usage(library + "/Sync").bytes, ownBytes(library + "/Sync"));

    // usageOf measures each distinct path once and returns a map keyed by path, so the repeated
    // library path yields two entries.
    auto many = mac.usageOf({ library, library + "/Caches", library });
    ASSERT_EQ(many.size(), 2u);
    EXPECT_EQ(many[library].bytes, expected);
    EXPECT_EQ(many[library + "/Caches"].bytes, ownBytes(library + "/Caches") + ownBytes(library + "/Caches/x"));
}

TEST(MacQueries, ScaleIsTruncatedSaturatesAndNeverGoesBelowZero)
{
    TempDir dir;
    writeFile(dir.path() + "/Users/me/data/a", std::string(10'000, 'x'));
    const std::string data = dir.path() + "/Users/me/data";
    // The unscaled size comes from a machine with no scale. Sizes are counted in 512-byte blocks,
    // so it is a multiple of 512.
    const std::int64_t measured = fakeAt(dir.path()).usage(data).bytes;
    ASSERT_GT(measured, 0);
    ASSERT_EQ(measured % 512, 0);

    struct Case {
        double scale;
        std::int64_t bytes;
    };
    // Worked example: if measured is 12,288, then 0.3 gives 3,686.4, truncated to 3,686, which
    // matches 12,288 * 3 / 10 in integer arithmetic. Products beyond int64 saturate at the largest
    // value.
    const std::vector<Case> cases {
        { 0.3, measured * 3 / 10 }, // exact product truncated toward zero
        { 1.0, measured },
        { 0.0, 0 },
        { 1e300, largest },
        { std::numeric_limits<double>::infinity(), largest },
        // A size never drops below nothing.
        { -0.5, 0 },
        { -0.0, 0 },
        { -1e300, 0 },
        { -std::numeric_limits<double>::infinity(), 0 },
        { std::nan(""), measured }, // no usable factor: the measurement stands
    };
    for (const auto& c : cases) {
        // A fresh Mac is built per case, so each scale comes from its own fixture, and usage and
        // usageOf must agree on it.
        Fixture fixture;
        fixture.scale = c.scale;
        Mac mac = fakeAt(dir.path(), fixture);
        EXPECT_EQ(mac.usage(data).bytes, c.bytes) << c.scale;
        EXPECT_EQ(mac.usageOf({ data })[data].bytes, c.bytes) << c.scale;
        // Unreadable counts are never scaled.
        EXPECT_EQ(mac.usage(dir.path() + "/missing"), (Usage { 0, 1 })) << c.scale;
    }

    // The factor read from the fixture file takes effect the same way.
    FakeMachine machine;
    // Here the scale reaches the machine through the JSON file that mac() reads, and the result is
    // compared with a scale-free machine at the same root.
    machine.fixture()["scale"] = 0.3;
    machine.file("~/data/a", 10'000);
    std::int64_t unscaled = fakeAt(machine.root()).usage(machine.at("~/data")).bytes;
    EXPECT_EQ(machine.mac().usage(machine.at("~/data")).bytes, unscaled * 3 / 10);
}

TEST(MacQueries, FakeMachineAnswersFromItsFixture)
{
    FakeMachine machine;
    machine.fixture()["tools"] = { "git" };
    // com.example.a is listed twice to show that duplicates collapse in the returned set.
    machine.fixture()["running"] = { "com.example.a", "com.example.b", "com.example.a" };
    // An empty array is kept apart from an absent member, so simulatorRuntimes gives an empty list
    // rather than nullopt.
    machine.fixture()["simRuntimes"] = Json::Value::array();
    // Keys may be display paths, with ~ or /. Offsets are honoured, so 10:30 at +01:00 is the same
    // instant as 09:30Z.
    machine.fixture()["lastUsed"] = {
        { "~/Applications/X.app", "2025-01-31T09:30:00Z" },
        { "/Applications/Y.app", "2025-01-31T10:30:00+01:00" },
        { "/Applications/Bad.app", "yesterday" },
        // Beyond what the clock holds: unreadable, not wrapped round.
        { "/Applications/Old.app", "1500-01-01T00:00:00Z" },
        { "/Applications/Future.app", "2300-01-01T00:00:00Z" },
    };
    Mac mac = machine.mac();

    // which on a fake machine answers only for tools the fixture lists, placed under /fake/bin,
    // and matches names by exact case. sh exists on the host but is not listed.
    EXPECT_EQ(mac.which("git"), "/fake/bin/git");
    EXPECT_EQ(mac.which("Git"), std::nullopt);
    EXPECT_EQ(mac.which("sh"), std::nullopt);
    // Nothing is started on a fake machine, not even a real program.
    EXPECT_EQ(mac.run({ "/bin/sh", "-c", "echo hi" }), std::nullopt);
    EXPECT_EQ(mac.run({ "git", "--version" }), std::nullopt);
    EXPECT_EQ(mac.runningBundleIDs(), (std::set<std::string> { "com.example.a", "com.example.b" }));
    EXPECT_EQ(mac.simulatorRuntimes(), std::vector<SimRuntime> {});

    // One expected value serves both apps, because both timestamps name the same instant.
    auto expected = Platform::parseIso8601("2025-01-31T09:30:00Z");
    EXPECT_EQ(mac.lastUsed(machine.at("~/Applications/X.app")), expected);
    EXPECT_EQ(mac.lastUsed(machine.at("/Applications/Y.app")), expected);
    for (const char* app : { "/Applications/Bad.app", "/Applications/Old.app", "/Applications/Future.app" })
        EXPECT_EQ(mac.lastUsed(machine.at(app)), std::nullopt) << app;
    // Only the exact key matches: X.app listed under ~/Applications says nothing about
    // /Applications/X.app.
    EXPECT_EQ(mac.lastUsed(machine.at("/Applications/X.app")), std::nullopt);
}

TEST(MacQueries, WhichSearchesPathThenTheUsualFolders)
{
    TempDir dir;
    const std::string first = dir.path() + "/first", second = dir.path() + "/second";
    const std::string home = dir.path() + "/home";
    const std::string tool = "quandril-which-probe";
    // The copy in first is not executable, and first also holds an executable directory with the
    // -dir name. which must pass over both and pick the executable file in second.
    writeFile(first + "/" + tool, "not executable");
    writeFile(second + "/" + tool, "#!/bin/sh\n");
    ::chmod((second + "/" + tool).c_str(), 0755);
    makeFolders(first + "/" + tool + "-dir");
    ::chmod((first + "/" + tool + "-dir").c_str(), 0755);
    // The -home probe lives only in ~/.local/bin of the temporary home, a folder searched after
    // PATH.
    writeFile(home + "/.local/bin/" + tool + "-home", "#!/bin/sh\n");
    ::chmod((home + "/.local/bin/" + tool + "-home").c_str(), 0755);
    Mac mac = liveWithHome(home);

    {
        // PATH has empty entries at the start, in the middle and at the end, and the executable
        // copy in second is still found.
        ScopedEnv path("PATH", ":" + first + "::" + second + ":");
        EXPECT_EQ(mac.which(tool), second + "/" + tool);
        EXPECT_EQ(mac.which(tool + "-dir"), std::nullopt);
        EXPECT_EQ(mac.which(tool + "-home"), home + "/.local/bin/" + tool + "-home");
        EXPECT_EQ(mac.which(tool + "-nowhere"), std::nullopt);
        // A command that cannot be found anywhere makes run give nullopt, not empty output.
        EXPECT_EQ(mac.run({ tool + "-nowhere" }), std::nullopt);
    }
    {
        // With an empty PATH, only the fallback folders are searched, so the PATH-only probe is
        // not found.
        ScopedEnv path("PATH", "");
        EXPECT_EQ(mac.which(tool), std::nullopt);
        EXPECT_EQ(mac.which(tool + "-home"), home + "/.local/bin/" + tool + "-home");
    }
}

TEST(MacQueries, RunCollectsStandardOutput)
{
    TempDir home;
    Mac mac = liveWithHome(home.path());
    struct Case {
        std::vector<std::string> command;
        std::optional<std::string> output;
    };
    // Output comes back as is, trailing newline and spaces kept. A nonzero exit, death by signal,
    // a missing program or an empty command give nullopt. Standard error is dropped, and standard
    // input is /dev/null, so cat ends at once. The invalid byte 0xFF is replaced by the UTF-8
    // encoding of the replacement character U+FFFD.
    const std::vector<Case> cases {
        { { "/bin/sh", "-c", "printf 'a\\n b \\n'" }, "a\n b \n" },
        { { "/bin/sh", "-c", "true" }, "" },
        { { "/bin/sh", "-c", "echo printed; exit 1" }, std::nullopt },
        { { "/bin/sh", "-c", "echo hidden >&2; echo shown" }, "shown\n" },
        { { "/bin/sh", "-c", "readlink /proc/self/fd/0" }, "/dev/null\n" },
        { { "/bin/sh", "-c", "cat; echo done" }, "done\n" },
        { { "/bin/sh", "-c", "printf 'x\\377y'" }, "x\xEF\xBF\xBDy" },
        { { "/bin/sh", "-c", "kill -9 $$" }, std::nullopt },
        { { "/no/such/program" }, std::nullopt },
        { {}, std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(mac.run(c.command), c.output) << (c.command.empty() ? "" : c.command.back());

    // More than a pipe holds: the output is read before the wait.
    auto big = mac.run({ "/bin/sh", "-c", "head -c 1000000 /dev/zero" });
    ASSERT_TRUE(big);
    // All one million bytes must arrive, more than a pipe buffer holds.
    EXPECT_EQ(big->size(), 1'000'000u);
}

TEST(MacQueries, SimulatorRuntimesParsing)
{
    struct Case {
        const char* label;
        const char* json;
        std::optional<std::vector<SimRuntime>> runtimes;
    };
    using List = std::vector<SimRuntime>;
    // The input is an object of runtimes, and results keep the document's key order: w, t, x, m
    // come out unsorted. The label is the platform name, a space, then the version. Known
    // simulator platforms map to iOS, watchOS, tvOS or visionOS, and others keep the text after
    // com.apple.platform. A missing platform or version leaves its side empty.
    const std::vector<Case> cases {
        { "full entry",
          R"({"A": {"identifier": "id-a", "deletable": true, "sizeBytes": 123,
                    "platformIdentifier": "com.apple.platform.iphonesimulator", "version": "17.4"}})",
          List { { "id-a", "iOS 17.4", 123 } } },
        { "not deletable", R"({"A": {"identifier": "a", "deletable": false}})", List {} },
        { "deletable not a Boolean", R"({"A": {"identifier": "a", "deletable": "no", "version": "1"}})",
          List { { "a", " 1", 0 } } },
        { "platforms",
          R"({"w": {"identifier": "w", "platformIdentifier": "com.apple.platform.watchsimulator", "version": "10.2"},
              "t": {"identifier": "t", "platformIdentifier": "com.apple.platform.appletvsimulator", "version": "17"},
              "x": {"identifier": "x", "platformIdentifier": "com.apple.platform.xrsimulator", "version": "1.0"},
              "m": {"identifier": "m", "platformIdentifier": "com.apple.platform.macosx", "version": "14"}})",
          List { { "w", "watchOS 10.2", 0 },
                 { "t", "tvOS 17", 0 },
                 { "x", "visionOS 1.0", 0 },
                 { "m", "macosx 14", 0 } } },
        { "no version", R"({"A": {"identifier": "a", "platformIdentifier": "com.apple.platform.appletvsimulator"}})",
          List { { "a", "tvOS ", 0 } } },
        { "sizes",
          R"({"a": {"identifier": "a", "sizeBytes": "12"}, "b": {"identifier": "b", "sizeBytes": 12.9},
              "c": {"identifier": "c", "sizeBytes": 1e30}, "d": {"identifier": "d", "sizeBytes": -1e30},
              "e": {"identifier": "e", "sizeBytes": 18446744073709551615}, "f": {"identifier": "f", "sizeBytes": -5}})",
          List { { "a", " ", 0 },
                 { "b", " ", 12 },
                 { "c", " ", largest },
                 { "d", " ", smallest },
                 { "e", " ", largest },
                 { "f", " ", -5 } } },
        { "identifier missing or not text", R"({"a": {"version": "1"}, "b": {"identifier": 7}})", List {} },
        { "empty object", R"({})", List {} },
        { "a runtime that is not an object", R"({"a": {"identifier": "a"}, "b": 1})", std::nullopt },
        { "top level a list", R"([{"identifier": "a"}])", std::nullopt },
        { "not JSON", R"({"a": )", std::nullopt },
        { "empty output", "", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseSimulatorRuntimes(c.json), c.runtimes) << c.label;
}

TEST(MacQueries, StatusListsDrivesAndTheTrash)
{
    FakeMachine machine;
    machine.drive("Backup", "/Volumes/Backup", 10, 5);
    // status builds a report from the drives and the Trash alone, leaving findings, skipped items
    // and notes empty.
    ScanReport missingTrash = ScanReport::status(machine.mac());
    EXPECT_EQ(missingTrash.engine, "quandril 0.1.0");
    // A Trash folder that does not exist yet counts 0 rather than failing.
    EXPECT_EQ(missingTrash.trashBytes, 0);
    EXPECT_EQ(missingTrash.drives, machine.mac().drives());
    EXPECT_TRUE(missingTrash.findings.empty() && missingTrash.skipped.empty() && missingTrash.notes.empty());

    machine.file("~/.Trash/old", 50'000);
    // A new Mac is built after the file is added. Its Trash count equals the usage of the one
    // item, which for 50,000 bytes of data is at least 50,000.
    const std::int64_t trash = ScanReport::status(machine.mac()).trashBytes;
    EXPECT_EQ(trash, machine.mac().usage(machine.at("~/.Trash/old")).bytes);
    EXPECT_GE(trash, 50'000);
}

// Emptying the Trash frees what lies in it; the folder keeps its own blocks. The live Trash counts
// only while it is ours alone, as nothing is put in one that isn't.
TEST(MacQueries, TrashBytesAreItsItems)
{
    // With XDG_DATA_HOME unset, the live Trash is ~/.local/share/Trash/files under the temporary
    // home.
    ScopedEnv data("XDG_DATA_HOME", std::nullopt);
    FakeMachine machine;
    // The fake machine keeps its Trash at ~/.Trash and the live one at the XDG location; the same
    // steps run against both.
    const struct {
        Mac mac;
        std::string folder;
    } rows[] = {
        { machine.mac(), machine.at("~/.Trash") },
        { liveWithHome(machine.home()), machine.at("~/.local/share/Trash/files") },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.folder);
        EXPECT_EQ(row.mac.trashBytes(), 0); // no Trash yet
        makeFolders(row.folder + "/a folder");
        writeFile(row.folder + "/a folder/inside", std::string(10'000, 'x'));
        writeFile(row.folder + "/loose", std::string(3'000, 'x'));
        // The expected sum is the folder item with its contents plus the loose file, leaving out
        // the Trash folder's own blocks.
        const std::int64_t items = row.mac.usage(row.folder + "/a folder").bytes + ownBytes(row.folder + "/loose");
        EXPECT_EQ(row.mac.trashBytes(), items);
        std::filesystem::remove_all(row.folder + "/a folder");
        std::filesystem::remove(row.folder + "/loose");
        // Once the items are gone the count is 0 again, even though the Trash folder itself
        // remains.
        EXPECT_EQ(row.mac.trashBytes(), 0);
        EXPECT_EQ(ScanReport::status(row.mac).trashBytes, 0);
    }
    const Mac live = liveWithHome(machine.home());
    writeFile(rows[1].folder + "/loose", std::string(3'000, 'x'));
    const std::int64_t full = live.trashBytes();
    ASSERT_GT(full, 0);
    ::chmod(rows[1].folder.c_str(), 0777); // the user's own, whatever its mode
    EXPECT_EQ(live.trashBytes(), full);
    // Only root can hand the folder to another owner. After that, the live Trash counts nothing.
    if (Quandril::Testing::runningAsRoot()) {
        ASSERT_EQ(::chown(rows[1].folder.c_str(), 65534, 65534), 0);
        EXPECT_EQ(live.trashBytes(), 0);
    }
}

TEST(AdminShellLine, QuotesEveryElementForTheShell)
{
    const struct {
        std::vector<std::vector<std::string>> commands;
        std::string line;
    } rows[] = {
        { { { "mv", "a b", "c" } }, "'mv' 'a b' 'c'" },
        { { { "echo", "it's" } }, "'echo' 'it'\\''s'" },
        { { { "echo", "back\\slash", "say \"hi\"" } }, "'echo' 'back\\slash' 'say \"hi\"'" },
        { { { "mv", "a", "b" }, { "ln", "-s", "b", "a" } }, "'mv' 'a' 'b' && 'ln' '-s' 'b' 'a'" },
        { { {}, { "true" } }, " && 'true'" },
        { { { "" } }, "''" },
        { {}, "" },
    };
    for (const auto& row : rows)
        EXPECT_EQ(adminShellLine(row.commands), row.line);
}

TEST(AdminShellLine, EveryArgumentReachesTheShellUnchanged)
{
    // The arguments hold quotes, backslashes, variable and command substitution, a newline, a glob
    // and an empty string, and none of them may be expanded or split.
    const std::vector<std::string> arguments = { "it's",   "back\\slash", "say \"hi\"", "$HOME", "`id`",
                                                 "a b\nc", "*",           "",           "''",    "\\'" };
    std::vector<std::string> command = { "printf", "[%s]" };
    command.insert(command.end(), arguments.begin(), arguments.end());
    const std::string line = adminShellLine({ command });

    // popen runs the line with /bin/sh -c, the kind of shell the quoting is meant for.
    FILE* shell = ::popen(line.c_str(), "r");
    ASSERT_NE(shell, nullptr);
    std::string printed;
    char buffer[256];
    // Reads until end of file, so output of any length is collected.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, shell)) > 0;)
        printed.append(buffer, n);
    // pclose returns the shell's wait status, and 0 means printf exited cleanly.
    ASSERT_EQ(::pclose(shell), 0);

    std::string expected;
    // The brackets mark each argument's bounds, so the empty argument must print as [].
    for (const auto& argument : arguments)
        expected += "[" + argument + "]";
    EXPECT_EQ(printed, expected);
}

TEST(RunAsAdmin, IsFalseWithoutRunningAnything)
{
    FakeMachine machine;
    const std::string marker = machine.root() + "/ran";
    // touch leaves a marker file, so any command that did run shows up in the final check.
    const std::vector<std::vector<std::string>> touch = { { "/usr/bin/touch", marker } };

    // A fake machine refuses both admin runners outright.
    EXPECT_FALSE(machine.mac().runAsAdmin(touch));
    EXPECT_FALSE(machine.mac().runToolAsAdmin(touch.front()));
    const Mac live("", machine.home(), std::nullopt);
    // On a live machine, an empty command list is refused too.
    EXPECT_FALSE(live.runAsAdmin({}));
    EXPECT_FALSE(live.runToolAsAdmin({}));
    // Without the system's privilege tool the run cannot even be prepared; that is a failure.
    if (::access("/usr/bin/pkexec", X_OK) != 0 && ::access("/bin/pkexec", X_OK) != 0) {
        EXPECT_FALSE(live.runAsAdmin(touch));
        EXPECT_FALSE(live.runToolAsAdmin(touch.front()));
        EXPECT_EQ(live.adminPrompt(), std::nullopt);
    }
    // The marker is absent, so none of the calls above started the command.
    EXPECT_FALSE(exists(marker));
}
