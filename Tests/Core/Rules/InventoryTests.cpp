#include "QuandrilCore/Rules/Inventory.h"

#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QuandrilCore/Machine/Mac.h"
#include "QuandrilCore/Platform/Basics/IsoDate.h"
#include "Support/AppBundles.h"
#include "Support/CaseName.h"
#include "Support/FakeMachine.h"
#include "Support/LinuxDesktop.h"
#include "Support/SystemState.h"

using namespace Quandril;
using Quandril::Testing::AppSpec;
using Quandril::Testing::FakeMachine;
using Quandril::Testing::InfoPlist;

namespace {

// "é" written as one scalar and as "e" + a combining acute accent.
const std::string eComposed = "\u00e9";
const std::string eDecomposed = "e\u0301";

// ---- The name key --------------------------------------------------------------------------

struct KeyCase {
    std::string text;
    std::string key;
};

class NameKey : public testing::TestWithParam<KeyCase> {};

TEST_P(NameKey, LowerCasesThenKeepsLettersMarksDigits)
{
    EXPECT_EQ(normalized(GetParam().text), GetParam().key);
}

INSTANTIATE_TEST_SUITE_P(
    Inventory, NameKey,
    testing::Values(KeyCase { "Sound Editor", "soundeditor" }, KeyCase { "com.example.App-2", "comexampleapp2" },
                    KeyCase { "Caf" + eComposed, "caf" + eComposed },
                    KeyCase { "CAF" + eDecomposed, "caf" + eComposed },
                    KeyCase { "\u0395\u039b\u039b\u0391\u0394\u0391 2",
                              "\u03b5\u03bb\u03bb\u03b1\u03b4\u03b12" },                             // Greek
                    KeyCase { "\u65e5\u672c \u30a2\u30d7\u30ea", "\u65e5\u672c\u30a2\u30d7\u30ea" }, // CJK, kana
                    KeyCase { "Stra\u00dfe", "stra\u00dfe" }, KeyCase { "\u0130stanbul", "i\u0307stanbul" },
                    KeyCase { "\u0663 Apps", "\u0663apps" }, // Arabic-Indic digit three
                    KeyCase { "\U0001F3B5 \U0001F3B6!", "" },
                    KeyCase { "\U0001F468\u200D\U0001F469\u200D\U0001F467", "" }, KeyCase { "", "" }));

// ---- Spotlight's listing ---------------------------------------------------------------------

TEST(Spotlight, KeepsOnlyTopLevelBundlesOutsideSystemAndTrash)
{
    const std::string output = "/Applications/Editor.app\n"
                               "\n"
                               "/Applications/Editor.app/Contents/Helpers/Agent.app\n"
                               "/Users/me/.Trash/Old.app\n"
                               "/System/Applications/Calculator.app\n"
                               "/private/var/folders/x/Installer.app\n"
                               "/Volumes/Backup/Tools/Player.app\n"
                               "/Users/me/System/Mine.app\n"
                               "/Users/me/Downloads/Last.app";
    EXPECT_EQ(spotlightBundlePaths(output),
              (std::vector<std::string> { "/Applications/Editor.app", "/Volumes/Backup/Tools/Player.app",
                                          "/Users/me/System/Mine.app", "/Users/me/Downloads/Last.app" }));
    EXPECT_TRUE(spotlightBundlePaths("").empty());
    EXPECT_TRUE(spotlightBundlePaths("\n\n").empty());
}

// ---- Discovery on a fake machine --------------------------------------------------------------

struct Seen {
    std::string path; // display form
    std::string name;
    std::optional<std::string> bundleID;
    bool onStartupDisk = true;
    bool fromAppStore = false;

    friend bool operator==(const Seen&, const Seen&) = default;
};

void PrintTo(const Seen& seen, std::ostream* out)
{
    *out << seen.path << " name=" << seen.name << " id=" << seen.bundleID.value_or("-")
         << (seen.onStartupDisk ? " startup" : " other-drive") << (seen.fromAppStore ? " store" : "");
}

// One machine with every kind of place an app can be found in, and every place it must not be.
class Discovery : public testing::Test {
protected:
    void SetUp() override;

    FakeMachine fake;
    std::optional<Mac> mac;
    AppIndex index;
};

void Discovery::SetUp()
{
    fake.drive("Backup", "/Volumes/Backup", 1'000'000'000'000, 500'000'000'000);
    auto app = [&](const std::string& display, AppSpec spec = {}) { Testing::addApp(fake, display, spec); };

    app("/Applications/Sound Editor.app", AppSpec("com.example.soundeditor"));
    app("/Applications/Writer.app", AppSpec("com.examplesoft.writer").plist(InfoPlist::xml));
    app("/Applications/Utilities/Console Plus.app", AppSpec("org.console.plus"));
    app("/Applications/A/B/C/Deep.app", AppSpec("com.deep.app"));
    app("/Applications/A/B/C/D/Too Deep.app", AppSpec("com.toodeep.app"));
    app("/Applications/Tools.APP/Inner.app", AppSpec("com.inner.app"));
    app("/Applications/No Plist.app", AppSpec().plist(InfoPlist::none));
    app("/Applications/Broken.app", AppSpec("com.broken.app").plist(InfoPlist::broken));
    app("/Applications/Store.app", AppSpec("com.store.app").receipt());
    app("/Applications/.Hidden.app", AppSpec("com.hidden.app"));
    app("/Applications/Sound Editor.app/Contents/Helpers/Helper.app", AppSpec("com.example.helper"));
    app("/Applications/Caf" + eComposed + ".app", AppSpec("com.cafe.one"));
    app("/Applications/Caf" + eDecomposed + ".app", AppSpec("com.cafe.two"));
    app("~/Applications/Home Tool.app", AppSpec("me.home.tool").plist(InfoPlist::xml));
    app("/System/Applications/Calculator.app", AppSpec("com.system.calculator"));
    app("/Volumes/Backup/Applications/Sound Editor.app", AppSpec("com.example.soundeditor"));
    app("~/Library/Application Support/Steam/steamapps/common/Quest/Quest.app", AppSpec("com.quest.game"));
    app("/Elsewhere/Linked.app", AppSpec("com.linked.app"));
    app("/Elsewhere/Folder/Behind Link.app", AppSpec("com.behind.link"));
    fake.link("/Applications/Linked.app", fake.at("/Elsewhere/Linked.app"));
    fake.link("/Applications/Linked Folder", fake.at("/Elsewhere/Folder"));
    fake.text("/Applications/Plain File.app", "not a bundle");
    fake.fixture()["lastUsed"] = { { "/Applications/Writer.app", "2025-01-31T09:30:00Z" },
                                   { "~/Applications/Home Tool.app", "not a date" } };

    mac = fake.mac();
    index = AppIndex::discover(*mac, mac->drives(),
                               { fake.at("~/Library/Application Support/Steam/steamapps/common") });
}

TEST_F(Discovery, FindsEveryBundleOnceInPathOrder)
{
    std::vector<Seen> seen;
    for (const InstalledApp& app : index.apps)
        seen.push_back({ mac->display(app.path), app.name, app.bundleID, app.onStartupDisk, app.fromAppStore });

    // In the order of the real paths: the fake home (/Users/me) sorts before /Volumes.
    const std::vector<Seen> expected {
        { "/Applications/A/B/C/Deep.app", "Deep", "com.deep.app" },
        { "/Applications/Broken.app", "Broken", std::nullopt },
        // Two spellings of one name are two paths; they sort together, the decomposed bytes first.
        { "/Applications/Caf" + eDecomposed + ".app", "Caf" + eDecomposed, "com.cafe.two" },
        { "/Applications/Caf" + eComposed + ".app", "Caf" + eComposed, "com.cafe.one" },
        { "/Applications/No Plist.app", "No Plist", std::nullopt },
        { "/Applications/Sound Editor.app", "Sound Editor", "com.example.soundeditor" },
        { "/Applications/Store.app", "Store", "com.store.app", true, true },
        { "/Applications/Tools.APP/Inner.app", "Inner", "com.inner.app" },
        { "/Applications/Utilities/Console Plus.app", "Console Plus", "org.console.plus" },
        { "/Applications/Writer.app", "Writer", "com.examplesoft.writer" },
        { "/System/Applications/Calculator.app", "Calculator", "com.system.calculator" },
        { "~/Applications/Home Tool.app", "Home Tool", "me.home.tool" },
        { "~/Library/Application Support/Steam/steamapps/common/Quest/Quest.app", "Quest", "com.quest.game" },
        { "/Volumes/Backup/Applications/Sound Editor.app", "Sound Editor", "com.example.soundeditor", false },
    };
    EXPECT_EQ(seen, expected);
}

TEST_F(Discovery, ReadsLastUsedDatesByDisplayPath)
{
    for (const InstalledApp& app : index.apps) {
        if (app.name == "Writer")
            EXPECT_EQ(app.lastUsed, Platform::parseIso8601("2025-01-31T09:30:00Z"));
        else
            EXPECT_FALSE(app.lastUsed.has_value()) << app.path; // no entry, or one that does not parse
    }
}

TEST_F(Discovery, FirstPathWinsTheMaps)
{
    ASSERT_TRUE(index.appForBundleID("com.example.soundeditor"));
    EXPECT_EQ(mac->display(index.appForBundleID("com.example.soundeditor")->path), "/Applications/Sound Editor.app");
    ASSERT_TRUE(index.byName.contains("caf" + eComposed));
    EXPECT_EQ(index.byName.at("caf" + eComposed).bundleID, "com.cafe.two");
    // Found only by its name, having no identifier.
    ASSERT_TRUE(index.appNamed("No Plist"));
    EXPECT_FALSE(index.appNamed("No Plist")->bundleID);
}

TEST(DiscoveryEmpty, EmptyMachineHasNoAppsAndNoPlugins)
{
    FakeMachine fake;
    Mac mac = fake.mac();
    AppIndex index = AppIndex::discover(mac, mac.drives(), { fake.at("/Missing/Root") });
    EXPECT_TRUE(index.apps.empty());
    EXPECT_TRUE(index.byID.empty());
    EXPECT_TRUE(index.pluginNames.empty());
}

// ---- The Linux desktop's apps --------------------------------------------------------------

// A desktop with apps of every source, and entries the desktop itself would not list.
class LinuxDiscovery : public testing::Test {
protected:
    void SetUp() override;

    FakeMachine fake;
    std::optional<Mac> mac;
    AppIndex index;
};

void LinuxDiscovery::SetUp()
{
    using namespace Testing;
    executable(fake, "/usr/share/code/code");
    executable(fake, "/opt/mine/mine");
    desktopEntry(fake, "/usr/share/applications/code.desktop", "Visual Studio Code",
                 "/usr/share/code/code --unity-launch %F", "StartupWMClass=Code\nKeywords=vscode;");
    desktopEntry(fake, "/usr/share/applications/kde/konsole.desktop", "Konsole", "konsole");
    desktopEntry(fake, "~/.local/share/applications/mine.desktop", "Mine Tool", "env A=1 \"/opt/mine/mine\" %u");
    // Its program is gone: the app was removed, the entry left behind.
    desktopEntry(fake, "~/.local/share/applications/gone-tool.desktop", "Gone Tool", "/opt/gone/gone-tool");
    desktopEntry(fake, "/usr/share/applications/tried.desktop", "Tried", "tried", "TryExec=/usr/bin/tried");
    // The user's copy hides the system's.
    desktopEntry(fake, "/usr/share/applications/masked.desktop", "Masked", "masked");
    desktopEntry(fake, "~/.local/share/applications/masked.desktop", "Masked", "masked", "Hidden=true");
    desktopEntry(fake, "/usr/share/applications/quiet.desktop", "Quiet Helper", "quiet", "NoDisplay=true");
    executable(fake, "/usr/share/pyapp/pyapp.py");
    desktopEntry(fake, "/usr/share/applications/pyapp.desktop", "Py App",
                 "/usr/bin/python3 -u /usr/share/pyapp/pyapp.py");
    executable(fake, "/opt/viewer/viewer");
    desktopEntry(fake, "/usr/share/applications/viewer.desktop", "Viewer", "sh -c viewer",
                 "TryExec=/opt/viewer/viewer");
    fake.text("/usr/share/applications/link.desktop", "[Desktop Entry]\nType=Link\nName=Site\nURL=https://x\n");
    fake.text("/usr/share/applications/garbage.desktop",
              std::string("\x7f"
                          "ELF\0\0binary",
                          12));
    fake.text("/usr/share/applications/huge.desktop",
              "[Desktop Entry]\nType=Application\nName=Huge\nExec=huge\n#" + std::string(70'000, 'x') + "\n");
    fake.link("/usr/share/applications/sub", fake.at("/elsewhere"));
    desktopEntry(fake, "/elsewhere/behind-link.desktop", "Behind Link", "behind");
    flatpak(fake, "/var/lib/flatpak", "org.gimp.GIMP");
    flatpak(fake, "~/.local/share/flatpak", "org.example.Jukebox");
    flatpak(fake, "~/.local/share/flatpak", "com.spotify.Client");
    fake.folder("/var/lib/flatpak/app/org.removed.App/x86_64"); // no deployment left
    desktopEntry(fake, "/var/lib/flatpak/exports/share/applications/org.gimp.GIMP.desktop",
                 "GNU Image Manipulation Program", "/usr/bin/flatpak run --branch=stable org.gimp.GIMP @@u %U @@");
    snap(fake, "firefox");
    fake.folder("/snap/oldsnap/41"); // unmounted: no current revision
    dpkgStatus(fake,
               { { "code" },
                 { "google-chrome-stable", "deinstall ok config-files" },
                 { "emacs", "purge ok not-installed" },
                 { "libfoo1", "install ok half-configured" },
                 { "vim", "deinstall ok config-files" },
                 { "vim-gtk3" } });
    mac = fake.mac();
    index = AppIndex::discover(*mac, mac->drives(), {});
}

TEST_F(LinuxDiscovery, ListsEntriesFlatpaksAndSnapsInPathOrder)
{
    std::vector<Seen> seen;
    for (const InstalledApp& app : index.apps)
        seen.push_back({ mac->display(app.path), app.name, app.bundleID, app.onStartupDisk, app.fromAppStore });
    // The fake home (/Users/me) sorts first.
    const std::vector<Seen> expected {
        { "~/.local/share/applications/mine.desktop", "Mine Tool", "mine" },
        { "~/.local/share/flatpak/app/com.spotify.Client", "Spotify", "com.spotify.Client", true, true },
        { "~/.local/share/flatpak/app/org.example.Jukebox", "Jukebox", "org.example.Jukebox", true, true },
        { "/snap/firefox", "firefox", std::nullopt, true, true },
        { "/usr/share/applications/code.desktop", "Visual Studio Code", "code" },
        { "/usr/share/applications/kde/konsole.desktop", "Konsole", "kde-konsole" },
        { "/usr/share/applications/pyapp.desktop", "Py App", "pyapp" },
        { "/usr/share/applications/quiet.desktop", "Quiet Helper", "quiet" },
        { "/usr/share/applications/viewer.desktop", "Viewer", "viewer" },
        { "/var/lib/flatpak/app/org.gimp.GIMP", "GIMP", "org.gimp.GIMP", true, true },
        { "/var/lib/flatpak/exports/share/applications/org.gimp.GIMP.desktop", "GNU Image Manipulation Program",
          "org.gimp.GIMP", true, true },
    };
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(index.desktop.flatpaks,
              (std::set<std::string> { "com.spotify.Client", "org.example.Jukebox", "org.gimp.GIMP" }));
    EXPECT_EQ(index.desktop.snaps, (std::set<std::string> { "firefox" }));
}

// A Flatpak's processes are told by its sandbox; a shell or an interpreter says nothing of which
// app it runs, the script or command it is given does.
TEST_F(LinuxDiscovery, LaunchersNameEachEntrysPrograms)
{
    using Launcher = Platform::AppLauncher;
    EXPECT_EQ(index.desktop.launchers,
              (std::vector<Launcher> { Launcher { "mine", { "/opt/mine/mine" }, { "mine" }, {} },
                                       Launcher { "code", { "/usr/share/code/code" }, { "code" }, {} },
                                       Launcher { "kde-konsole", {}, { "konsole" }, {} },
                                       Launcher { "pyapp", { "/usr/share/pyapp/pyapp.py" }, { "pyapp.py" }, {} },
                                       Launcher { "quiet", {}, { "quiet" }, {} },
                                       Launcher { "viewer", { "/opt/viewer/viewer" }, { "viewer" }, {} } }));
}

TEST_F(LinuxDiscovery, TellsInstalledFromKnownGone)
{
    struct Case {
        std::string name;
        bool installed;
        bool gone;
    };
    const std::vector<Case> cases {
        { "Code", true, false },               // the entry's window class and the package
        { "Visual Studio Code", true, false }, // the entry's Name
        { "mine", true, false },               // the program's file name
        { "gimp", true, false },               // the Flatpak ID's own part
        { "libfoo1", true, false },            // half configured is still on the disk
        { "konsole", true, false },            // a program found by name is taken as there
        { "Gone Tool", false, true },          // the entry whose program is gone
        { "gone-tool", false, true },
        { "google-chrome-stable", false, true }, // removed, its configuration kept
        { "emacs", false, false },               // purged: nothing says it was ever here
        { "vim", false, false },                 // removed, but installed under a longer name
        { "Tried", false, true },                // its TryExec is missing
        { "Masked", false, false },              // hidden by the user's entry
        { "Behind Link", false, false },         // below a linked folder
        { "Huge", false, false },                // too big to be an entry
    };
    for (const Case& c : cases) {
        EXPECT_EQ(index.desktop.knowsInstalled(c.name), c.installed) << c.name;
        EXPECT_EQ(index.desktop.knowsGone(c.name), c.gone) << c.name;
    }
}

TEST(LinuxPlaces, FollowTheXdgVariablesOnTheLiveMachine)
{
    Testing::TempDir dir;
    const std::string at = dir.path();
    Testing::makeFolders(at + "/data");
    Testing::ScopedEnv data("XDG_DATA_HOME", at + "/data");
    Testing::ScopedEnv config("XDG_CONFIG_HOME", at + "/missing"); // no folder: the default
    Testing::ScopedEnv dirs("XDG_DATA_DIRS", at + "/a:relative::" + at + "/b/");
    const LinuxPlaces places = linuxPlaces(Mac("", at + "/home", std::nullopt));
    EXPECT_EQ(places.configHome, at + "/home/.config");
    EXPECT_EQ(places.dataHome, at + "/data");
    EXPECT_EQ(places.applicationFolders,
              (std::vector<std::string> { at + "/data/applications", at + "/a/applications", at + "/b/applications",
                                          at + "/data/flatpak/exports/share/applications",
                                          "/var/lib/flatpak/exports/share/applications",
                                          "/var/lib/snapd/desktop/applications" }));
}

struct StatusCase {
    std::string name;
    std::string text;
    DpkgPackages packages;
};

class DpkgStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(DpkgStatus, InstalledAndRemovedPackages)
{
    Testing::TempDir dir;
    Testing::writeFile(dir.path() + "/status", GetParam().text);
    EXPECT_EQ(readDpkgStatus(dir.path() + "/status"), GetParam().packages);
}

INSTANTIATE_TEST_SUITE_P(
    Inventory, DpkgStatus,
    testing::Values(
        StatusCase { "as dpkg writes it",
                     Testing::dpkgStatusText(
                         { { "bash" }, { "old", "deinstall ok config-files" }, { "gone", "purge ok not-installed" } }),
                     { { "bash" }, { "old" } } },
        StatusCase { "without a blank line at its end", "Package: a\nStatus: install ok installed", { { "a" }, {} } },
        StatusCase { "a stanza without a status says nothing", "Package: a\n\nStatus: install ok installed\n\n", {} },
        StatusCase { "a line too long to be dpkg's is passed over",
                     "Package: a\nDescription: " + std::string(70'000, 'x') + "\nStatus: install ok installed\n",
                     { { "a" }, {} } },
        StatusCase { "garbage",
                     std::string("\x7f"
                                 "ELF\0\n\0Package\xff: x\n",
                                 19),
                     {} }),
    Testing::CaseNamed {});

// ---- Audio plug-ins --------------------------------------------------------------------------

TEST(Plugins, NamesFromTheThreeFoldersOneLevelDown)
{
    FakeMachine fake;
    fake.folder("/Library/Audio/Plug-Ins/Components/Reverb Hall.component/Contents")
        .folder("~/Library/Audio/Plug-Ins/VST3/Synth-One.vst3")
        .folder("/Library/Audio/Plug-Ins/Top Level.VST")
        .text("/Library/Audio/Plug-Ins/Loose.clap", "a plug-in as a single file")
        .folder("/Library/Application Support/Avid/Audio/Plug-Ins/Pro Comp.aaxplugin")
        .folder("/Library/Audio/Plug-Ins/Components/!!!.component")
        .folder("/Library/Audio/Plug-Ins/VST/Too/Deep.vst")
        .text("/Library/Audio/Plug-Ins/readme.txt", "words")
        .folder("/Library/Audio/Plug-Ins/Components/Not A Plugin.bundle");
    Mac mac = fake.mac();
    AppIndex index = AppIndex::discover(mac, mac.drives(), {});
    EXPECT_EQ(index.pluginNames, (std::set<std::string> { "reverbhall", "synthone", "toplevel", "loose", "procomp" }));
}

struct HostCase {
    std::string name;
    std::optional<std::string> bundleID;
    bool host;
};

class PluginHost : public testing::TestWithParam<HostCase> {};

TEST_P(PluginHost, ByVendorPrefixOrByPluginName)
{
    const AppIndex index({}, { "reverbhall", "synth", "ab" });
    const std::vector<std::string> vendors { "COM.Vendor.", "org.audio" };
    InstalledApp app;
    app.name = GetParam().name;
    app.bundleID = GetParam().bundleID;
    app.path = "/Applications/X.app";
    EXPECT_EQ(index.isPluginHost(app, vendors), GetParam().host) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Inventory, PluginHost,
                         testing::Values(HostCase { "Anything", "com.vendor.daw", true },
                                         HostCase { "Anything", "ORG.AUDIOHOUSE.X", true },
                                         HostCase { "Anything", "com.vendorx.daw", false },
                                         HostCase { "Reverb", std::nullopt, true },
                                         HostCase { "Reverb Hall Deluxe", std::nullopt, true },
                                         HostCase { "Synthesizer", std::nullopt, true },
                                         HostCase { "Rev", std::nullopt, false },   // too short to compare loosely
                                         HostCase { "Abacus", std::nullopt, true }, // begins with the plug-in key "ab"
                                         HostCase { "\U0001F3B9\U0001F3B9\U0001F3B9\U0001F3B9", std::nullopt, false },
                                         HostCase { "Writer", "com.example.writer", false }));

// ---- Lookups ---------------------------------------------------------------------------------

InstalledApp made(std::string name, std::optional<std::string> id, std::string path)
{
    InstalledApp app;
    app.name = std::move(name);
    app.bundleID = std::move(id);
    app.path = std::move(path);
    return app;
}

const AppIndex& lookupIndex()
{
    static const AppIndex index(
        {
            made("Sound Editor 3", "com.example.soundeditor", "/A/1.app"),
            made("Editor", "com.example.editor", "/A/2.app"),
            made("Writer", "com.examplesoft.writer", "/A/3.app"),
            made("Zed", "org.zed.zed", "/A/4.app"),
            made("No ID", std::nullopt, "/A/5.app"),
            made("Caf" + eComposed + " Noir", "fr.cafe.noir", "/A/6.app"),
            made("\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac", "gr.example.hellenic", "/A/7.app"),
            made("\U0001F3B5\U0001F3B6", "com.emoji.only", "/A/8.app"),
            made("\u00c9t\u00e9s", "com.seasons.etes", "/A/9.app"),
            made("Abcx", "com.abcx.tool", "/A/10.app"),
            made("Editor", "com.example.editor", "/B/2.app"),
        },
        {});
    return index;
}

struct LookupCase {
    enum class By { bundleID, name, maker, prefix } by;
    std::string query;
    std::optional<std::string> path; // of the app found
};

void PrintTo(const LookupCase& c, std::ostream* out)
{
    static const char* const by[] = { "bundleID", "name", "maker", "prefix" };
    *out << by[static_cast<int>(c.by)] << "(" << c.query << ") -> " << c.path.value_or("nothing");
}

class Lookup : public testing::TestWithParam<LookupCase> {};

TEST_P(Lookup, FindsTheRightAppOrNone)
{
    const AppIndex& index = lookupIndex();
    const LookupCase& c = GetParam();
    std::optional<InstalledApp> found;
    switch (c.by) {
    case LookupCase::By::bundleID:
        found = index.appForBundleID(c.query);
        break;
    case LookupCase::By::name:
        found = index.appNamed(c.query);
        break;
    case LookupCase::By::maker:
        found = index.appFromMaker(c.query);
        break;
    case LookupCase::By::prefix:
        found = index.appForBundlePrefix(c.query);
        break;
    }
    EXPECT_EQ(found ? std::optional(found->path) : std::nullopt, c.path);
}

using By = LookupCase::By;

INSTANTIATE_TEST_SUITE_P(BundleID, Lookup,
                         testing::Values(LookupCase { By::bundleID, "com.example.editor", "/A/2.app" },
                                         LookupCase { By::bundleID, "COM.Example.Editor", "/A/2.app" },
                                         LookupCase { By::bundleID, "com.example.editor.agent", "/A/2.app" },
                                         LookupCase { By::bundleID, "..com..example.editor.", "/A/2.app" },
                                         LookupCase { By::bundleID, "com.example.editorial", std::nullopt },
                                         LookupCase { By::bundleID, "com.example", std::nullopt },
                                         LookupCase { By::bundleID, "com", std::nullopt },
                                         LookupCase { By::bundleID, "", std::nullopt },
                                         LookupCase { By::bundleID, "...", std::nullopt }));

INSTANTIATE_TEST_SUITE_P(
    Name, Lookup,
    testing::Values(LookupCase { By::name, "Sound Editor", "/A/1.app" },
                    LookupCase { By::name, "SoundEditor3 Cache", "/A/1.app" },
                    LookupCase { By::name, "Editor", "/A/2.app" },
                    LookupCase { By::name, "editorial", "/A/2.app" }, // begins with the app's key
                    LookupCase { By::name, "Ed", std::nullopt }, LookupCase { By::name, "Zed!", "/A/4.app" },
                    LookupCase { By::name, "Sou", std::nullopt }, // three letters match only a whole key
                    LookupCase { By::name, "No-ID", "/A/5.app" },
                    LookupCase { By::name, "CAF" + eDecomposed + " noir", "/A/6.app" },
                    LookupCase { By::name, "\u0395\u039b\u039b\u0397\u039d\u0399\u039a\u0386", "/A/7.app" },
                    LookupCase { By::name, "\U0001F3B5\U0001F3B6", std::nullopt },
                    // Three characters written with four scalars are still three characters.
                    LookupCase { By::name, "E\u0301t\u00e9", std::nullopt },
                    LookupCase { By::name, "E\u0301te\u0301s", "/A/9.app" },
                    // "x" with an accent is not "x": a beginning must end between two characters.
                    LookupCase { By::name, "Abcx\u0301yz", std::nullopt },
                    LookupCase { By::name, "Abcxyz", "/A/10.app" }));

INSTANTIATE_TEST_SUITE_P(
    Maker, Lookup,
    testing::Values(LookupCase { By::maker, "Example Soft", "/A/3.app" },
                    LookupCase { By::maker, "Example", "/A/1.app" }, LookupCase { By::maker, "zed", std::nullopt },
                    LookupCase { By::maker, "soundeditor", std::nullopt }, // last part, not a maker
                    LookupCase { By::maker, "com.", std::nullopt }, LookupCase { By::maker, "Example!", "/A/1.app" },
                    LookupCase { By::maker, "CAFE", "/A/6.app" },
                    LookupCase { By::maker, "Caf" + eDecomposed, std::nullopt }));

INSTANTIATE_TEST_SUITE_P(Prefix, Lookup,
                         testing::Values(LookupCase { By::prefix, "com.example.", "/A/1.app" },
                                         LookupCase { By::prefix, "COM.EXAMPLESOFT", "/A/3.app" },
                                         LookupCase { By::prefix, "", "/A/1.app" },
                                         LookupCase { By::prefix, "net.", std::nullopt }));

} // namespace
