/*
 * Tests the rules that name the owner of a leftover folder and judge it installed, uninstalled,
 * system or unknown, plus the helpers that turn a bundle identifier into a display name and judge
 * its shape. The Resolver fixture puts five apps on a fake machine and builds an OwnerResolver
 * from their app index, a small catalog and three Steam games. Each parameterized case then makes
 * one resolve call on a fresh fixture. Other tests check the team cache under nested parallel
 * calls, a privacy fence over an indexed app, and Steam library lists seen through a scan context
 * and the Explainer.
 */
#include "QuandrilCore/Rules/Inventory.h"

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QuandrilCore/Machine/Mac.h"
#include "QuandrilCore/Machine/PrivacyFence.h"
#include "QuandrilCore/Platform/Work/ParallelMap.h"
#include "QuandrilCore/Scanning/Explain.h"
#include "QuandrilCore/Scanning/Scanner.h"
#include "Support/AppBundles.h"
#include "Support/FakeMachine.h"
#include "Support/MiniCatalog.h"
#include "Support/SteamFixtures.h"

using namespace Quandril;
using Quandril::Testing::AppSpec;
using Quandril::Testing::FakeMachine;
using Kind = OwnerResolver::Kind;
using Verdict = OwnerResolver::Verdict;

namespace Quandril {

// Lets gtest print a verdict as its kind plus any name. The kind's numeric value indexes the
// array, so the strings must stay in the order of Verdict's cases.
void PrintTo(const OwnerResolver::Verdict& verdict, std::ostream* out)
{
    static const char* const cases[] = { "installed", "uninstalled", "system", "unknown" };
    *out << cases[static_cast<int>(verdict.kind)];
    if (verdict.name)
        *out << "(" << *verdict.name << ")";
}

} // namespace Quandril

namespace {

// Two byte forms of the same visible letter: one code point, or a plain e followed by a combining
// accent.
const std::string eComposed = "\u00e9";
// The Café case pairs a folder written this way with an app written the other way, so a match
// proves names are compared after normalization.
const std::string eDecomposed = "e\u0301";

// Builds a Steam game record. An empty install directory stands for a game that has no folder of
// its own.
SteamGame game(std::string appID, std::string name, std::string installDir)
{
    SteamGame made;
    made.appID = std::move(appID);
    made.name = std::move(name);
    made.installDir = std::move(installDir);
    return made;
}

// Each owner exercises one catalog rule: a bundle identifier, an identifier list with an empty
// entry, Steam app ids that differ by one digit, a mixed-case bundle prefix, a second name, and a
// name made only of symbols.
Catalog resolverCatalog()
{
    Catalog catalog = Testing::miniCatalog();
    catalog.systemNames = { "CloudDocs", "Mobile Documents" };
    catalog.systemPrefixes = { "com.apple." };

    Catalog::Owner editor = Testing::owner("Sound Editor", { "Sound Editor Data" });
    editor.bundleIDs = std::vector<std::string> { "com.example.soundeditor" };
    Catalog::Owner gone = Testing::owner("Old Tool", { "Old Tool" });
    // The empty entry comes first. The ".hidden" case expects unknown, so an empty identifier must
    // claim nothing.
    gone.bundleIDs = std::vector<std::string> { "", "com.gone.oldtool" };
    Catalog::Owner space = Testing::owner("Space Game", { "Space Game" });
    space.steamAppID = "4242";
    Catalog::Owner lostGame = Testing::owner("Lost Game", { "Lost Game" });
    lostGame.steamAppID = "424";
    Catalog::Owner suite = Testing::owner("Prefix Suite", { "Prefix Owner" });
    // The capitals differ from Suite.app's "com.prefixco.suite". "Prefix Owner" is still expected
    // to resolve installed, so the prefix is compared without case.
    suite.bundlePrefix = "COM.PrefixCo.";
    Catalog::Owner named = Testing::owner("Writer Family", { "Nobody Here", "Writer" });
    Catalog::Owner symbols = Testing::owner("Music Notes", { "\u266b\u266b" }); // a name with an empty key
    catalog.owners = { editor, gone, space, lostGame, suite, named, symbols };
    return catalog;
}

// Installed: Sound Editor 3, Writer (signing team ABCDE12345), Suite, Shared, Café Noir.
class Resolver : public testing::Test {
protected:
    // Every app is added before AppIndex::discover runs. Game 4242 matches the Space Game owner,
    // while 424 (Lost Game) has no game entry.
    void SetUp() override
    {
        Testing::addApp(fake, "/Applications/Sound Editor 3.app", AppSpec("com.example.soundeditor"));
        Testing::addApp(fake, "/Applications/Writer.app", AppSpec("com.examplesoft.writer").team("ABCDE12345"));
        Testing::addApp(fake, "/Applications/Suite.app", AppSpec("com.prefixco.suite"));
        Testing::addApp(fake, "/Applications/Shared.app",
                        AppSpec("com.example.shared").plist(Testing::InfoPlist::xml).team("QQQQQ00000"));
        Testing::addApp(fake, "/Applications/Caf" + eComposed + " Noir.app", AppSpec("fr.cafe.noir"));
        Mac mac = fake.mac();
        resolver = std::make_unique<OwnerResolver>(AppIndex::discover(mac, mac.drives(), {}), resolverCatalog(),
                                                   std::vector<SteamGame> { game("4242", "Space Game", "SpaceGame"),
                                                                            game("77", "Cave Crawl", "cave_crawl"),
                                                                            game("99", "No Folder", "") },
                                                   mac);
    }

    FakeMachine fake;
    std::unique_ptr<OwnerResolver> resolver;
};

// One resolve call: the folder name, the kind of folder it was found as, and the expected verdict.
struct VerdictCase {
    std::string name;
    Kind kind;
    Verdict verdict;
};

// Prints a case in failure output. The kinds array is indexed by Kind's numeric value and must
// follow its order.
void PrintTo(const VerdictCase& c, std::ostream* out)
{
    static const char* const kinds[] = { "container", "groupContainer", "supportFolder" };
    *out << c.name << " as " << kinds[static_cast<int>(c.kind)] << " -> ";
    PrintTo(c.verdict, out);
}

class Verdicts : public Resolver, public testing::WithParamInterface<VerdictCase> {};

// Each case gets its own fixture, so the cases cannot share cached state.
TEST_P(Verdicts, FirstRuleThatAnswersWins)
{
    EXPECT_EQ(resolver->resolve(GetParam().name, GetParam().kind), GetParam().verdict);
}

const Verdict systemVerdict = Verdict::system();
const Verdict unknownVerdict = Verdict::unknown();
Verdict installed(std::string name)
{
    return Verdict::installed(std::move(name));
}
Verdict uninstalled(std::optional<std::string> name = std::nullopt)
{
    return Verdict::uninstalled(std::move(name));
}

// System names and the "com.apple." prefix match in any case. "group." is stripped only for group
// containers, so the same name judged as a plain container falls through to uninstalled with no
// name.
INSTANTIATE_TEST_SUITE_P(System, Verdicts,
                         testing::Values(VerdictCase { "CloudDocs", Kind::container, systemVerdict },
                                         VerdictCase { "CLOUDDOCS", Kind::supportFolder, systemVerdict },
                                         VerdictCase { "mobile documents", Kind::groupContainer, systemVerdict },
                                         VerdictCase { "com.apple.Mail", Kind::container, systemVerdict },
                                         VerdictCase { "COM.APPLE.notes", Kind::supportFolder, systemVerdict },
                                         // The prefix matches the identifier once "group." is taken off, in any case.
                                         VerdictCase { "group.com.apple.notes", Kind::groupContainer, systemVerdict },
                                         VerdictCase { "GROUP.com.apple.notes", Kind::groupContainer, systemVerdict },
                                         VerdictCase { "group.com.apple.notes", Kind::container, uninstalled() }));

// Names match after case, punctuation and repeated spaces are set aside: "sound-editor  DATA"
// finds "Sound Editor Data". An identifier claims a name equal to it or one that continues after a
// dot. "oldtool.agent" is claimed, but "oldtoolkit" is not.
INSTANTIATE_TEST_SUITE_P(
    CatalogOwners, Verdicts,
    testing::Values(VerdictCase { "Sound Editor Data", Kind::supportFolder, installed("Sound Editor") },
                    VerdictCase { "sound-editor  DATA", Kind::container, installed("Sound Editor") },
                    VerdictCase { "Old Tool", Kind::supportFolder, uninstalled("Old Tool") },
                    VerdictCase { "Space Game", Kind::supportFolder, installed("Space Game") }, // by its Steam app id
                    VerdictCase { "Lost Game", Kind::supportFolder, uninstalled("Lost Game") }, // 424 is not 4242
                    VerdictCase { "Prefix Owner", Kind::supportFolder, installed("Prefix Suite") },
                    VerdictCase { "Nobody Here", Kind::supportFolder, installed("Writer Family") }, // by its other name
                    VerdictCase { "com.gone.oldtool", Kind::container, uninstalled("Old Tool") },
                    VerdictCase { "COM.GONE.OLDTOOL", Kind::supportFolder, uninstalled("Old Tool") },
                    VerdictCase { "com.gone.oldtool.agent", Kind::container, uninstalled("Old Tool") },
                    VerdictCase { "com.gone.oldtoolkit", Kind::container, uninstalled() },
                    VerdictCase { "com.example.soundeditor.helper", Kind::groupContainer, installed("Sound Editor") },
                    // Symbols alone name nobody, and an empty catalog identifier claims nothing.
                    VerdictCase { "\u2605\u2605", Kind::supportFolder, unknownVerdict },
                    VerdictCase { ".hidden", Kind::supportFolder, unknownVerdict }));

// A container is judged by its identifier, and extensions ending in ".share-extension" go to their
// app. "Writer" still reaches the catalog name of Writer Family, but the app name "Sound Editor 3"
// claims nothing here.
INSTANTIATE_TEST_SUITE_P(
    Containers, Verdicts,
    testing::Values(VerdictCase { "com.examplesoft.writer", Kind::container, installed("Writer") },
                    VerdictCase { "com.examplesoft.writer.share-extension", Kind::container, installed("Writer") },
                    VerdictCase { "com.nobody.thing", Kind::container, uninstalled() },
                    VerdictCase { "Writer", Kind::container, installed("Writer Family") },
                    VerdictCase { "Sound Editor 3", Kind::container, uninstalled() })); // a container is judged by id

// A team prefix is ten upper-case letters or digits followed by a dot, found with or without a
// leading "group.". If an installed app is signed by that team, the verdict is installed. The name
// is a matching app's, or else the rest of the text. An unknown team gives uninstalled, named by
// the rest. If nothing is left after the prefix, the verdict is unknown.
INSTANTIATE_TEST_SUITE_P(
    GroupContainers, Verdicts,
    testing::Values(
        VerdictCase { "ABCDE12345.com.example.shared", Kind::groupContainer, installed("Shared") },
        VerdictCase { "group.ABCDE12345.com.example.shared.data", Kind::groupContainer, installed("Shared") },
        VerdictCase { "ABCDE12345.com.example", Kind::groupContainer, installed("Shared") }, // first by prefix
        VerdictCase { "ABCDE12345.com.other.thing", Kind::groupContainer, installed("com.other.thing") },
        VerdictCase { "QQQQQ00000.net.other", Kind::groupContainer, installed("net.other") },
        VerdictCase { "ZZZZZ99999.com.other.thing", Kind::groupContainer, uninstalled("com.other.thing") },
        VerdictCase { "ZZZZZ99999.x", Kind::groupContainer, uninstalled("x") },
        // Nine, eleven, or a lower-case letter: no team prefix, so judged as an identifier.
        VerdictCase { "ABCDE1234.com.other.thing", Kind::groupContainer, uninstalled() },
        VerdictCase { "ABCDE123456.com.other.thing", Kind::groupContainer, uninstalled() },
        VerdictCase { "aBCDE12345.com.other.thing", Kind::groupContainer, uninstalled() },
        // Ten characters, one of them written as a letter and a combining accent.
        VerdictCase { "A\u0300BCDE12345.com.other.thing", Kind::groupContainer, uninstalled("com.other.thing") },
        VerdictCase { "group.com.examplesoft", Kind::groupContainer, installed("Writer") },
        VerdictCase { "group.net.unknown", Kind::groupContainer, unknownVerdict },
        VerdictCase { "group.org.lost.app.shared", Kind::groupContainer, uninstalled() },
        // Nothing left to judge must not match every app.
        VerdictCase { "group.", Kind::groupContainer, unknownVerdict },
        VerdictCase { "ABCDE12345.", Kind::groupContainer, unknownVerdict }));

// Support folders can match an installed app's name ("Sound Editor" finds "Sound Editor 3"), its
// maker from the identifier ("Example Soft" finds com.examplesoft.writer), or a Steam game by
// install folder or game name. An identifier-shaped name like "1.2.3" is never matched by name.
INSTANTIATE_TEST_SUITE_P(
    SupportFolders, Verdicts,
    testing::Values(VerdictCase { "Sound Editor", Kind::supportFolder, installed("Sound Editor 3") },
                    VerdictCase { "Example Soft", Kind::supportFolder, installed("Writer") }, // by maker
                    VerdictCase { "1.2.3", Kind::supportFolder, uninstalled() }, // identifier-like: never by name
                    VerdictCase { "com.examplesoft.writer", Kind::supportFolder, installed("Writer") },
                    VerdictCase { "cave_crawl", Kind::supportFolder, installed("Cave Crawl") },
                    VerdictCase { "CAVE CRAWL", Kind::supportFolder, installed("Cave Crawl") },
                    VerdictCase { "Caf" + eDecomposed + " Noir", Kind::supportFolder,
                                  installed("Caf" + eComposed + " Noir") },
                    // A game without an install folder must not claim names without letters or digits.
                    VerdictCase { "\u2605\u2605", Kind::supportFolder, unknownVerdict },
                    VerdictCase { "Random Stuff", Kind::supportFolder, unknownVerdict },
                    VerdictCase { "My App.agent.x", Kind::supportFolder, unknownVerdict }));

// Names alternate by index. Odd indices carry the team signed on Writer.app and expect installed,
// named by the rest. Even indices carry an unknown team and expect uninstalled.
TEST_F(Resolver, TeamCacheFillsOnceWithoutDeadlockUnderNestedParallelCalls)
{
    // Every call runs on a worker of an outer parallel map while the first one fills the cache
    // with an inner parallel map under the resolver's lock.
    std::vector<std::string> names;
    for (int i = 0; i < 64; ++i)
        names.push_back(i % 2 ? "ABCDE12345.org.item" + std::to_string(i) : "ZZZZZ99999.org.item" + std::to_string(i));
    // parallelMap's results are compared by index below, so they must come back in input order.
    const auto verdicts = parallelMap(names, [&](const std::string& name) {
        return resolver->resolve(name, Kind::groupContainer);
    });
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string rest = "org.item" + std::to_string(i);
        EXPECT_EQ(verdicts[i], i % 2 ? installed(rest) : uninstalled(rest)) << names[i];
    }
}

// The app sits under ~/Documents and is found only because that folder is passed as an extra
// search root. The assert makes sure the index really holds the app, so the result below cannot
// come from an empty index.
TEST(ResolverFence, FencedBundleGivesNoTeam)
{
    FakeMachine fake;
    Testing::addApp(fake, "~/Documents/Apps/Writer.app", AppSpec("com.examplesoft.writer").team("ABCDE12345"));
    Mac mac = fake.mac();
    // The index was made before the fence went up, as when an explanation runs beside a scan.
    AppIndex index = AppIndex::discover(mac, mac.drives(), { fake.at("~/Documents/Apps") });
    ASSERT_EQ(index.apps.size(), 1U);
    OwnerResolver resolver(index, Testing::miniCatalog(), {}, mac);
    // Once the fence covers ~/Documents, the resolver may not read the bundle's signature. Its
    // team is then unknown, and the verdict is uninstalled.
    PrivacyFence::Registration fence(PrivacyFence::shared(), { fake.at("~/Documents") });
    EXPECT_EQ(resolver.resolve("ABCDE12345.com.other.thing", Kind::groupContainer), uninstalled("com.other.thing"));
}

TEST(SteamOwners, AGameListedByAnyLibraryIsInstalledEvenWithItsDriveUnplugged)
{
    // Steam's own library holds one game; the list names a second library on a drive that is not
    // plugged in, which holds Terraria, and a third whose list entry names a game with no manifest.
    FakeMachine fake;
    // The library list decides ownership. Terraria's library is on a volume that is not present,
    // 8930 has no manifest on the Games drive, and Factorio (427520) is not listed anywhere.
    Testing::writeLibraryList(fake,
                              { { fake.at(std::string(Testing::steamFolder)), { "440" } },
                                { "/Volumes/Unplugged", { "105600" } },
                                { "/Volumes/Games", { "8930" } } });
    Testing::installGame(fake, Testing::steamFolder, "440", "Team Fortress 2", "Team Fortress 2", 10);
    // The Games drive exists with an empty steamapps folder, so Civilization V can only be judged
    // installed from the list entry.
    fake.drive("Games", "/Volumes/Games", 1'000'000'000, 500'000'000).folder("/Volumes/Games/steamapps");

    Catalog catalog = Testing::miniCatalog();
    const std::vector<std::pair<std::string, std::string>> games {
        { "Terraria", "105600" }, { "Team Fortress", "440" }, { "Civilization V", "8930" }, { "Factorio", "427520" }
    };
    for (const auto& [name, id] : games) {
        Catalog::Owner owner = Testing::owner(name, { name });
        owner.steamAppID = id;
        catalog.owners.push_back(owner);
    }
    Mac mac = fake.mac();
    // The context builds its own resolver from the fake machine's Steam data, not from a game list
    // passed in.
    const ScanContext context = Scanner::makeContext(mac, catalog, ScanOptions { .now = Clock::now() });
    std::vector<std::string> verdicts;
    std::vector<std::string> explained;
    for (const auto& [name, id] : games) {
        const std::string folder = "~/Library/Application Support/" + name;
        // The folder is created before Explainer runs, because it explains a real path on the
        // machine.
        fake.folder(folder);
        const Verdict verdict = context.owners().resolve(name, Kind::supportFolder);
        // Any kind other than installed is written as "uninstalled", so an expected system or
        // unknown result would show up as a wrong string.
        verdicts.push_back((verdict.kind == Verdict::Case::installed ? "installed: " : "uninstalled: ")
                           + *verdict.name);
        explained.push_back(Explainer::explain(fake.at(folder), mac, catalog).owner.value_or("none"));
    }
    const std::vector<std::string> expected { "installed: Terraria", "installed: Team Fortress",
                                              "installed: Civilization V", "uninstalled: Factorio" };
    EXPECT_EQ(verdicts, expected);
    // The scan's resolver and the Explainer must agree game by game.
    EXPECT_EQ(explained, expected);
}

// ---- Names -----------------------------------------------------------------------------------

struct NameCase {
    std::string bundleID;
    std::string display;
};

class DisplayName : public testing::TestWithParam<NameCase> {};

// Takes the last dot part that is not empty or a generic word, then capitalizes its first
// character. "com.example.app" skips "app" and gives "Example". "com.app" still gives "App", and
// "..." has no part and comes back unchanged. Capitalizing "ß" expands it to "SS". A combining
// accent stays after its capital, and text with no case is kept as is.
TEST_P(DisplayName, LastMeaningfulPartWithCapitalFirstCharacter)
{
    EXPECT_EQ(displayName(GetParam().bundleID), GetParam().display);
}

INSTANTIATE_TEST_SUITE_P(Resolver, DisplayName,
                         testing::Values(NameCase { "com.example.soundeditor", "Soundeditor" },
                                         NameCase { "com.example.editor.launcher", "Editor" },
                                         NameCase { "com.example.app", "Example" },
                                         NameCase { "com.example.Helper", "Example" },
                                         NameCase { "com.example.Mac-OS", "Example" }, NameCase { "com.app", "App" },
                                         NameCase { "editor", "Editor" }, NameCase { "com..example..", "Example" },
                                         NameCase { "", "" }, NameCase { "...", "..." },
                                         NameCase { "com.example.\u00dfeta", "SSeta" },
                                         NameCase { "com.example.e\u0301diteur", "E\u0301diteur" },
                                         NameCase { "jp.example.\u65e5\u672c", "\u65e5\u672c" }));

// Expected results for looksLikeBundleID and for the team part returned by splitTeamPrefix, with
// nullopt when no prefix is found.
struct ShapeCase {
    std::string text;
    bool bundleLike;
    std::optional<std::string> team;
};

class NameShape : public testing::TestWithParam<ShapeCase> {};

TEST_P(NameShape, BundleLikeAndTeamPrefix)
{
    EXPECT_EQ(looksLikeBundleID(GetParam().text), GetParam().bundleLike);
    const auto team = splitTeamPrefix(GetParam().text);
    // splitTeamPrefix returns an optional pair; only its first part, the team, is checked here.
    EXPECT_EQ(team ? std::optional(team->first) : std::nullopt, GetParam().team);
}

// Bundle-like needs at least three non-empty dot parts and no spaces, and digits count. A team
// needs exactly ten upper-case letters or digits followed by a dot. So "ABCDE12345" alone has
// none, and "0123456789.x" has a team yet is not bundle-like.
INSTANTIATE_TEST_SUITE_P(
    Resolver, NameShape,
    testing::Values(ShapeCase { "com.example.editor", true, std::nullopt }, ShapeCase { "1.2.3", true, std::nullopt },
                    ShapeCase { "Sound Editor", false, std::nullopt }, ShapeCase { "com.example", false, std::nullopt },
                    ShapeCase { "com..example", false, std::nullopt },
                    ShapeCase { "com.example.", false, std::nullopt },
                    ShapeCase { "My App.agent.x", false, std::nullopt },
                    ShapeCase { "ABCDE12345.com.example.shared", true, "ABCDE12345" },
                    ShapeCase { "0123456789.x", false, "0123456789" },
                    ShapeCase { "ABCDE1234.x.y", true, std::nullopt }, ShapeCase { "ABCDE12345", false, std::nullopt },
                    ShapeCase { "ABCDe12345.x", false, std::nullopt },
                    ShapeCase { "\uff21BCDE12345.x", false, "\uff21BCDE12345" })); // a full-width capital is upper-case

} // namespace
