/*
 * Checks two parts of the leftovers scan. The first is personalContent, which walks a folder up to
 * an entry limit and sums up the files that look personal in one sentence. The second is
 * LeftoversFinder, which groups app data folders by owner and reports the ones that no installed
 * app or system name claims. The sampling cases run against a real temporary folder. The finder
 * tests build a FakeMachine, turn it into a Mac and run the finder through Scanner::makeContext
 * with the fixture's catalog. The leftover and unknown helpers build the expected findings, so
 * each test only states ids, names, sizes, paths and cautions.
 */
#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "QuandrilCore/Machine/PrivacyFence.h"
#include "QuandrilCore/Scanning/Finders/Finders.h"
#include "QuandrilCore/Scanning/Finders/Leftovers.h"
#include "QuandrilCore/Scanning/Scanner.h"
#include "Support/AppBundles.h"
#include "Support/CaseName.h"
#include "Support/FakeMachine.h"
#include "Support/FinderChecks.h"
#include "Support/LinuxDesktop.h"
#include "Support/MiniCatalog.h"
#include "Support/Unprivileged.h"

using namespace Quandril;
using Quandril::Testing::AppSpec;
using Quandril::Testing::FakeMachine;

namespace {

// The first list holds folder names and the second holds file extensions, as the cases below show:
// a file under a Documents or Médias folder counts, and so does a name ending in .pages or .psd,
// in any letter case.
Catalog::Markers markers()
{
    return { { "documents", "m\u00e9dias" }, { "pages", "psd" } };
}

// MARK: Personal-content sampling

struct SampleCase {
    std::string name;
    std::vector<std::string> files; // relative to the sampled folder
    // Most entries the walk may visit, counting folders as well as files; 0 visits nothing.
    std::int64_t limit;
    // The expected sentence, or nullopt when no personal file is reached within the limit.
    std::optional<std::string> sentence;
};

// Lets googletest name a failing case by its name field instead of dumping the struct.
void PrintTo(const SampleCase& c, std::ostream* out)
{
    *out << c.name;
}

class Sampling : public testing::TestWithParam<SampleCase> {};

TEST_P(Sampling, NamesFilesThatLookPersonal)
{
    const SampleCase& c = GetParam();
    Testing::TempDir dir;
    // The space and quotes in the sampled folder's own name never show up in an expected sentence,
    // because every reported path is relative to this folder.
    const std::string folder = dir.path() + "/Sampled \"Folder\"";
    Testing::makeFolders(folder);
    for (const auto& file : c.files)
        Testing::writeFile(folder + "/" + file, "x");
    // One file gives "1 file ..., <path>" and more give "N files ..., such as <first path>", so
    // each case pins both the count and the path chosen.
    EXPECT_EQ(personalContent(folder, markers(), c.limit), c.sentence);
}

// Deeper than the walk keeps folders open, so it must find its way back up to "Z".
std::string deepFile()
{
    std::string path;
    for (int level = 0; level < 40; ++level)
        path += "A" + std::to_string(level) + "/";
    // Forty nested levels, A0 through A39, end at x.psd; "Z/y.psd" is the later sibling the walk
    // must still reach.
    return path + "x.psd";
}

// 40 folders of 30 personal files: 31 entries each in the walk.
std::vector<std::string> fortyFolders()
{
    // Numbering starts at 10 so every name has two digits and name order matches number order: a10
    // comes first, not a10 after a1.
    std::vector<std::string> files;
    for (int folder = 10; folder < 50; ++folder)
        for (int file = 10; file < 40; ++file)
            files.push_back("a" + std::to_string(folder) + "/f" + std::to_string(file) + ".psd");
    return files;
}

std::vector<std::string> twelveDocuments()
{
    std::vector<std::string> files;
    // Two-digit numbers make "Report 10" the first of the twelve in name order.
    for (int i = 10; i < 22; ++i)
        files.push_back("Data/Documents/Report " + std::to_string(i) + ".txt");
    // Outside any marker folder and without a marker extension, so it is walked but not counted,
    // which keeps the total at 12.
    files.push_back("Data/plain.txt");
    return files;
}

// In the deep case the deep file is named because A0 comes before Z. With a limit of 1, only the
// folder A is visited, so its file is never seen. A limit of 2 reaches A/x.psd.
INSTANTIATE_TEST_SUITE_P(
    Cases, Sampling,
    testing::Values(
        SampleCase { "nothing personal", { "cache.db", "Logs/today.log" }, 50'000, std::nullopt },
        SampleCase { "one file under a marker folder in any case",
                     { "Data/DOCUMENTS/Report \"Q1\".txt", "a.db" },
                     50'000,
                     "1 file that looks like your own, Data/DOCUMENTS/Report \"Q1\".txt" },
        SampleCase { "twelve files name the first", twelveDocuments(), 50'000,
                     "12 files that look like your own, such as Data/Documents/Report 10.txt" },
        SampleCase { "a marker extension in any case",
                     { "Work/Plan.PAGES" },
                     50'000,
                     "1 file that looks like your own, Work/Plan.PAGES" },
        SampleCase { "a decomposed marker folder",
                     { "Me\u0301dias/clip.mov" },
                     50'000,
                     "1 file that looks like your own, Me\u0301dias/clip.mov" },
        // Only the folders of a path count, not the file's own name.
        SampleCase { "a file named like a marker folder", { "documents", "Documents" }, 50'000, std::nullopt },
        SampleCase {
            "a marker word that is no extension", { "pages", "notes.pages.bak", ".psd" }, 50'000, std::nullopt },
        // Folders count as entries too: "A" is the first, "A/x.psd" the second.
        SampleCase { "the limit ends the walk", { "A/x.psd" }, 1, std::nullopt },
        SampleCase {
            "the limit counts folders and files", { "A/x.psd" }, 2, "1 file that looks like your own, A/x.psd" },
        SampleCase { "a limit of nothing", { "x.psd" }, 0, std::nullopt },
        SampleCase { "a deep folder and a later sibling",
                     { deepFile(), "Z/y.psd" },
                     50'000,
                     "2 files that look like your own, such as " + deepFile() },
        // Name by name: "a" comes before "a-c", though "a/" comes after "a-" as text.
        SampleCase { "the first in the walk across folders",
                     { "b/x.psd", "a-c/w.psd", "a/z/y.psd" },
                     50'000,
                     "3 files that look like your own, such as a/z/y.psd" },
        SampleCase { "many folders looked at whole", fortyFolders(), 50'000,
                     "1200 files that look like your own, such as a10/f10.psd" },
        // a10, a11 and a12 whole (93 entries), then a13 and six of its files.
        SampleCase { "many folders cut by the limit", fortyFolders(), 100,
                     "96 files that look like your own, such as a10/f10.psd" }),
    Testing::CaseNamed {});

TEST(SamplingLimits, MissingFencedAndLinkedFoldersGiveNothing)
{
    FakeMachine fake;
    // Inner/b.psd is the only file that counts when ~/Library/Data is sampled; the other two files
    // exist only to be reached through fences or links.
    fake.file("~/Downloads/Files/a.psd").file("~/Library/Data/Inner/b.psd").file("/Outside/Documents/c.txt");
    // Neither link is followed or counted: the folder link leads to a Documents folder, and the
    // file link ends in .psd, yet the result below names only Inner/b.psd.
    fake.link("~/Library/Data/Linked", fake.at("/Outside"));
    fake.link("~/Library/Data/linked.psd", fake.at("/Outside/Documents/c.txt"));

    // A folder that does not exist yields nullopt rather than an error.
    EXPECT_EQ(personalContent(fake.at("~/Missing"), markers(), 50'000), std::nullopt);
    EXPECT_EQ(personalContent(fake.at("~/Library/Data"), markers(), 50'000),
              "1 file that looks like your own, Inner/b.psd");
    {
        // Fences ~/Downloads and the Inner folder for the checks in this block.
        PrivacyFence::Registration fence(PrivacyFence::shared(),
                                         { fake.at("~/Downloads"), fake.at("~/Library/Data/Inner") });
        EXPECT_EQ(personalContent(fake.at("~/Downloads"), markers(), 50'000), std::nullopt);
        // A folder below a fenced root is refused too, not just the root itself.
        EXPECT_EQ(personalContent(fake.at("~/Downloads/Files"), markers(), 50'000), std::nullopt);
        // A fenced folder inside is never opened.
        EXPECT_EQ(personalContent(fake.at("~/Library/Data"), markers(), 50'000), std::nullopt);
    }
}

TEST(SamplingLimits, UnreadableFolderInsideIsPassedOver)
{
    // Root reads every folder.
    Testing::asOrdinaryUser([] {
        FakeMachine fake;
        fake.file("~/Data/Locked/a.psd").file("~/Data/Open/b.psd");
        ::chmod(fake.at("~/Data/Locked").c_str(), 0);
        EXPECT_EQ(personalContent(fake.at("~/Data"), markers(), 50'000), "1 file that looks like your own, Open/b.psd");
    });
}

// MARK: Leftovers finder

const std::string unknownReason
    = "This folder doesn't match any installed app; it may be left over from something you removed.";
// Shared by every unknown finding, together with unknownReason above.
const std::string unknownGetBack = "Look inside before deciding; if it goes, it goes to the Trash first.";

// Builds the expected finding for an app known to be gone: it carries the owner name, the trash
// action and the reinstallable tier.
Finding leftover(const std::string& id, const std::string& name, std::int64_t bytes, std::vector<std::string> paths,
                 std::optional<std::string> caution = std::nullopt)
{
    // Unlike unknown below, it fills the owner slot with the name, uses Action::trash and passes
    // false for the flag after the two optional slots.
    return Finding(id, "leftovers", name + " leftovers", name + " is no longer installed, but its data stayed behind.",
                   "It stays in the Trash until you empty it. Reinstalled, " + name + " would start fresh without it.",
                   Tier::reinstallable, bytes, std::move(paths), name, Action::trash(), std::move(caution),
                   std::nullopt, false, std::nullopt);
}

// Builds the expected finding for a folder with no known owner: there is no owner name, the action
// is review and that flag is true.
Finding unknown(const std::string& id, const std::string& name, std::int64_t bytes, std::vector<std::string> paths,
                std::optional<std::string> caution = std::nullopt)
{
    return Finding(id, "leftovers", name + " (owner unknown)", unknownReason, unknownGetBack, Tier::reinstallable,
                   bytes, std::move(paths), std::nullopt, Action::review(), std::move(caution), std::nullopt, true,
                   std::nullopt);
}

class Leftovers : public testing::Test {
protected:
    Leftovers()
    {
        // Names and prefixes counted as the system's own: com.apple.Notes and group.CloudDocs
        // below are never reported.
        catalog.systemNames = { "CloudDocs" };
        catalog.systemPrefixes = { "com.apple." };
        // One owner with a display name and an id prefix, so the com.gone.oldtool.agent container
        // and the "Old Tool" support folder merge into one finding.
        catalog.owners = { Testing::owner("Old Tool", { "Old Tool" }, { "com.gone.oldtool" }) };
        catalog.personalMarkers = markers();
        // Keeper is installed, so its container is never reported.
        Testing::addApp(fake, "/Applications/Keeper.app", AppSpec("com.keeper.app"));
    }

    // A data folder holding one file.
    std::string folder(const std::string& display, std::int64_t bytes = 10'000)
    {
        // Returns the full path that fake.at gives for the display path, ready to compare with the
        // paths in findings.
        fake.file(display + "/data.bin", bytes);
        return fake.at(display);
    }

    // With nullopt the catalog thresholds decide; a value replaces them, as LeftoverThresholds and
    // ZeroMinimumLetsEveryGroupThrough show.
    FinderResult find(std::optional<std::int64_t> minimumBytes = std::nullopt)
    {
        Mac mac = fake.mac();
        const ScanOptions options { .minimumBytes = minimumBytes, .now = Clock::now() };
        return LeftoversFinder().find(Scanner::makeContext(mac, catalog, options));
    }

    // Expected sizes are measured from the fake machine rather than added up from the byte counts
    // passed to folder.
    std::int64_t sizeOf(const std::vector<std::string>& paths) const { return Testing::bytesOf(fake.mac(), paths); }

    FakeMachine fake;
    // Starts from the mini catalog; the constructor then adds the system names, the owner, the
    // markers and the installed app.
    Catalog catalog = Testing::miniCatalog();
};

TEST_F(Leftovers, OneFindingPerGoneAppAndPerUnknownFolderInKeyOrder)
{
    folder("~/Library/Containers/com.keeper.app");        // installed
    folder("~/Library/Containers/com.apple.Notes");       // macOS
    folder("~/Library/Group Containers/group.CloudDocs"); // macOS once "group." is off
    // This container and the group container below share the id com.example.app once "group." is
    // dropped, so they become one "Example" finding.
    std::string container = folder("~/Library/Containers/com.example.app");
    std::string group = folder("~/Library/Group Containers/group.com.example.app");
    std::string oldContainer = folder("~/Library/Containers/com.gone.oldtool.agent");
    std::string oldSupport = folder("~/Library/Application Support/Old Tool");
    // One name, composed in one place and decomposed in the other.
    std::string cafe = folder("~/Library/Containers/com.caf\u00e9.app");
    std::string cafeGroup = folder("~/Library/Group Containers/group.com.cafe\u0301.app");
    std::string fooBar = folder("~/Library/Application Support/Foo Bar");
    // The same folder name in two places gives two unknown findings, because unknown folders are
    // keyed by path while app leftovers merge by id.
    std::string sharedGroup = folder("~/Library/Group Containers/Shared \"Stuff\"");
    std::string sharedSupport = folder("~/Library/Application Support/Shared \"Stuff\"");
    // Not looked at: a link, a file, a catalog place, and what the fence holds.
    fake.file("/Elsewhere/Data/data.bin", 10'000)
        .link("~/Library/Application Support/Linked", fake.at("/Elsewhere/Data"));
    fake.text("~/Library/Application Support/loose.txt", "x");
    // A catalog place claims this Cache folder, and the expected list has no finding for Claimed
    // either.
    folder("~/Library/Application Support/Claimed/Cache");
    catalog.places = { Testing::place("claimed", "~/Library/Application Support/Claimed/Cache") };

    // Unknown folders are keyed by their paths, which sort before any name.
    Testing::expectOnly(
        find(),
        { unknown("unknown-libraryapplicationsupportfoobar", "Foo Bar", sizeOf({ fooBar }), { fooBar }),
          unknown("unknown-libraryapplicationsupportsharedstuff", "Shared \"Stuff\"", sizeOf({ sharedSupport }),
                  { sharedSupport }),
          unknown("unknown-librarygroupcontainerssharedstuff", "Shared \"Stuff\"", sizeOf({ sharedGroup }),
                  { sharedGroup }),
          leftover("leftover-comcaf\u00e9app", "Caf\u00e9", sizeOf({ cafe, cafeGroup }), { cafe, cafeGroup }),
          leftover("leftover-comexampleapp", "Example", sizeOf({ container, group }), { container, group }),
          leftover("leftover-oldtool", "Old Tool", sizeOf({ oldContainer, oldSupport }),
                   { oldContainer, oldSupport }) });
}

// On the Linux desktop a folder is offered only when its app is known gone: a Flatpak or a snap
// no longer installed, a catalog owner not installed under any name, a package dpkg removed.
TEST_F(Leftovers, LinuxDesktopOffersOnlyWhatAGoneAppLeft)
{
    using namespace Testing;
    // Discord is not installed under any name, so ~/.config/discord is offered.
    catalog.owners.push_back(owner("Discord", { "discord" }, { "com.hnc.Discord" }));
    // Listed in dpkg below as "code", so ~/.config/Code counts as installed and is not offered.
    catalog.owners.push_back(owner("Visual Studio Code", { "Code" }, { "com.microsoft.VSCode" }));
    // GIMP is installed as a Flatpak, so only org.gone.Radio under ~/.var/app is offered, shown as
    // "Radio".
    flatpak(fake, "/var/lib/flatpak", "org.gimp.GIMP");
    // Firefox is an installed snap, so only ~/snap/oldsnap is offered.
    snap(fake, "firefox");
    folder("~/.var/app/org.gimp.GIMP");
    std::string radio = folder("~/.var/app/org.gone.Radio");
    folder("~/snap/firefox");
    std::string oldSnap = folder("~/snap/oldsnap");
    folder("~/.config/Code"); // VS Code from its package
    std::string discord = folder("~/.config/discord");
    std::string editor = folder("~/.config/gone-editor");
    std::string editorData = folder("~/.local/share/gone-editor");
    folder("~/.local/share/flatpak");      // the desktop's own, whatever dpkg says of "flatpak"
    folder("~/.local/share/some-library"); // nothing known of it: never offered
    fake.file("/Elsewhere/Data/data.bin", 10'000).link("~/.config/linked", fake.at("/Elsewhere/Data"));
    // gone-editor, linked and flatpak are all marked removed, yet only gone-editor is offered: the
    // link is never followed and the flatpak folder belongs to the desktop.
    dpkgStatus(fake,
               { { "code" },
                 { "gone-editor", "deinstall ok config-files" },
                 { "linked", "deinstall ok config-files" },
                 { "flatpak", "deinstall ok config-files" } });

    // gone-editor's ~/.config and ~/.local/share folders merge into one finding, named after the
    // folder as it stands.
    Testing::expectOnly(find(),
                        { leftover("leftover-discord", "Discord", sizeOf({ discord }), { discord }),
                          leftover("leftover-goneeditor", "gone-editor", sizeOf({ editor, editorData }),
                                   { editor, editorData }),
                          leftover("leftover-oldsnap", "oldsnap", sizeOf({ oldSnap }), { oldSnap }),
                          leftover("leftover-orggoneradio", "Radio", sizeOf({ radio }), { radio }) });
}

TEST_F(Leftovers, FencedFoldersAreLeftAlone)
{
    folder("~/Library/Containers/com.example.app");
    std::string support = folder("~/Library/Application Support/Foo Bar");
    // Only the Application Support folder is reported, so the guarded roots for this home cover
    // ~/Library/Containers but not Application Support.
    PrivacyFence::Registration fence(PrivacyFence::shared(), PrivacyFence::guardedRoots(fake.home()));
    Testing::expectOnly(find(),
                        { unknown("unknown-libraryapplicationsupportfoobar", "Foo Bar", sizeOf({ support }),
                                  { support }) });
}

TEST_F(Leftovers, CautionNamesTheFirstFolderWithPersonalFiles)
{
    std::string container = folder("~/Library/Containers/com.example.app");
    std::string group = folder("~/Library/Group Containers/group.com.example.app");
    // The group container holds Letter.txt under Documents, while the container holds only
    // data.bin, so the caution names the group folder's file relative to that folder.
    fake.file("~/Library/Group Containers/group.com.example.app/Documents/Letter.txt");
    std::string mine = folder("~/Library/Application Support/My Stuff");
    // Two .psd files give the plural sentence, and a.psd is named as the first by name.
    for (const char* name : { "a.psd", "b.psd" })
        fake.file(std::string("~/Library/Application Support/My Stuff/Art/") + name);

    Testing::expectOnly(
        find(),
        { unknown("unknown-libraryapplicationsupportmystuff", "My Stuff", sizeOf({ mine }), { mine },
                  "Inside: 2 files that look like your own, such as Art/a.psd. Check before removing."),
          leftover("leftover-comexampleapp", "Example", sizeOf({ container, group }), { container, group },
                   "Inside: 1 file that looks like your own, Documents/Letter.txt. Check before removing.") });
}

struct LeftoverThresholdCase {
    std::string name;
    std::int64_t leftover;        // over the gone app's size
    std::int64_t unknownLeftover; // over the unknown folder's size
    // Added to the unknown folder's size to make the scan minimum; nullopt passes no minimum.
    std::optional<std::int64_t> minimum;
    bool goneKept;
    bool unknownKept;
};

void PrintTo(const LeftoverThresholdCase& c, std::ostream* out)
{
    *out << c.name;
}

// Reuses the Leftovers fixture so each case builds its own fake machine and catalog.
class LeftoverThresholds : public Leftovers, public testing::WithParamInterface<LeftoverThresholdCase> {};

TEST_P(LeftoverThresholds, EachKindHasItsOwn)
{
    const LeftoverThresholdCase& c = GetParam();
    // The gone app's two folders pass only together.
    std::string container = folder("~/Library/Containers/com.example.app", 300'000);
    std::string group = folder("~/Library/Group Containers/group.com.example.app", 300'000);
    std::string unknownFolder = folder("~/Library/Application Support/Foo Bar", 100'000);
    // At 300,000 bytes each, the gone app's group is well over the 100,000-byte unknown folder,
    // which the scan-minimum cases depend on.
    const std::int64_t gone = sizeOf({ container, group });
    const std::int64_t other = sizeOf({ unknownFolder });
    // The thresholds are set from measured sizes, so an offset of 0 puts the size exactly at the
    // threshold and 1 puts it one byte under.
    catalog.thresholds.leftover = gone + c.leftover;
    catalog.thresholds.unknownLeftover = other + c.unknownLeftover;

    std::vector<Finding> expected;
    // The unknown finding comes first, matching the key order seen in the first finder test.
    if (c.unknownKept)
        expected.push_back(unknown("unknown-libraryapplicationsupportfoobar", "Foo Bar", other, { unknownFolder }));
    if (c.goneKept)
        expected.push_back(leftover("leftover-comexampleapp", "Example", gone, { container, group }));
    Testing::expectOnly(find(c.minimum ? std::optional(other + *c.minimum) : std::nullopt), expected);
}

// With a minimum of the unknown size plus 0, both groups pass despite thresholds a billion bytes
// too high. A minimum one byte over that size fails the unknown folder, but the gone app, about
// 600,000 bytes, passes, even though thresholds a million under would have let both through.
INSTANTIATE_TEST_SUITE_P(
    Cases, LeftoverThresholds,
    testing::Values(LeftoverThresholdCase { "sizes equal to the thresholds pass", 0, 0, std::nullopt, true, true },
                    LeftoverThresholdCase { "the gone app below its threshold", 1, 0, std::nullopt, false, true },
                    LeftoverThresholdCase { "the unknown folder below its threshold", 0, 1, std::nullopt, true, false },
                    LeftoverThresholdCase { "a scan minimum of the smaller size lets both through", 1'000'000'000,
                                            1'000'000'000, 0, true, true },
                    LeftoverThresholdCase { "a larger scan minimum raises both", -1'000'000, -1'000'000, 1, true,
                                            false }),
    Testing::CaseNamed {});

TEST_F(Leftovers, ZeroMinimumLetsEveryGroupThrough)
{
    // Thresholds of a trillion bytes keep the empty container out unless the scan minimum replaces
    // them.
    catalog.thresholds.leftover = catalog.thresholds.unknownLeftover = 1'000'000'000'000;
    fake.folder("~/Library/Containers/com.example.empty");
    // A minimum of 0 admits even a folder with nothing in it.
    EXPECT_EQ(find(0).findings.size(), 1u);
    EXPECT_TRUE(find().findings.empty());
}

TEST_F(Leftovers, KeysThatNormaliseAlikeKeepBothFindingsInTheReport)
{
    // com.gone.foo-bar and com.gone.foobar both give the key comgonefoobar once the dash is
    // dropped.
    std::string dashed = folder("~/Library/Containers/com.gone.foo-bar");
    std::string plain = folder("~/Library/Containers/com.gone.foobar");

    // Runs the whole scan rather than the finder alone, because the duplicate id is resolved in
    // the report.
    ScanReport report = Scanner::scan(fake.mac(), catalog, ScanOptions { .now = Clock::now() });

    std::vector<std::pair<std::string, std::vector<std::string>>> seen;
    // Keeps only leftovers findings, since the report can also hold findings from other finders.
    for (const auto& finding : report.findings)
        if (finding.finder == "leftovers")
            seen.emplace_back(finding.id, finding.paths);
    // Sorting makes the check independent of the order in which the report lists the two findings.
    std::sort(seen.begin(), seen.end());
    // The dashed folder keeps the plain id and the other gets "-2", so both findings survive with
    // distinct ids.
    EXPECT_EQ(seen,
              (std::vector<std::pair<std::string, std::vector<std::string>>> {
                  { "leftover-comgonefoobar", { dashed } }, { "leftover-comgonefoobar-2", { plain } } }));
}

} // namespace
