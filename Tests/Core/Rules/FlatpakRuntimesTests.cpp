#include "QuandrilCore/Rules/FlatpakRuntimes.h"

#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "QuandrilCore/Scanning/Finders/Finders.h"
#include "Support/CaseName.h"
#include "Support/FakeMachine.h"
#include "Support/LinuxDesktop.h"
#include "Support/LiveHome.h"
#include "Support/MiniCatalog.h"

using namespace Quandril;
using Quandril::Testing::FakeMachine;

namespace {

constexpr const char* userFlatpaks = "~/.local/share/flatpak";
constexpr const char* systemFlatpaks = "/var/lib/flatpak";

std::string runtime(const std::string& id, const std::string& branch, const std::string& more = "")
{
    return "[Runtime]\nname=" + id + "\nruntime=" + id + "/x86_64/" + branch + "\n" + more;
}

std::string app(const std::string& id, const std::string& runsOn, const std::string& more = "")
{
    return "[Application]\nname=" + id + "\nruntime=" + runsOn + "\ncommand=run\n" + more;
}

void deploy(FakeMachine& m, const char* installation, const std::string& ref, const std::string& metadata)
{
    Testing::flatpakDeployment(m, installation, ref, metadata, 1'000);
}

// The system's calculator runs on GNOME's runtime 45; version 43 stayed from before its update.
void updated(FakeMachine& m)
{
    const std::string locale = "[Extension org.gnome.Platform.Locale]\ndirectory=share/runtime/locale\n";
    deploy(m, systemFlatpaks, "app/org.gnome.Calculator/x86_64/stable",
           app("org.gnome.Calculator", "org.gnome.Platform/x86_64/45", "sdk=org.gnome.Sdk/x86_64/45\n"));
    for (const char* branch : { "45", "43" }) {
        deploy(m, systemFlatpaks, std::string("runtime/org.gnome.Platform/x86_64/") + branch,
               runtime("org.gnome.Platform", branch,
                       std::string("sdk=org.gnome.Sdk/x86_64/") + branch + "\n" + locale));
        deploy(m, systemFlatpaks, std::string("runtime/org.gnome.Platform.Locale/x86_64/") + branch,
               runtime("org.gnome.Platform.Locale", branch));
        deploy(m, systemFlatpaks, std::string("runtime/org.gnome.Sdk/x86_64/") + branch,
               runtime("org.gnome.Sdk", branch));
    }
}

const std::vector<std::string> oldGnome { "runtime/org.gnome.Platform.Locale/x86_64/43",
                                          "runtime/org.gnome.Platform/x86_64/43", "runtime/org.gnome.Sdk/x86_64/43" };

const std::string calculator = "/var/lib/flatpak/app/org.gnome.Calculator/x86_64/stable/0a1b2c3d/metadata";

void appMetadata(FakeMachine& m, const std::string& text)
{
    std::remove(m.at(calculator).c_str());
    m.text(calculator, text);
}

struct RuntimesCase {
    const char* name;
    std::function<void(FakeMachine&)> lay;
    std::vector<std::string> user;   // refs of the unused runtimes, in name order
    std::vector<std::string> system; // likewise
};

void PrintTo(const RuntimesCase& c, std::ostream* out)
{
    *out << c.name;
}

class UnusedFlatpakRuntimes : public testing::TestWithParam<RuntimesCase> {};

TEST_P(UnusedFlatpakRuntimes, AsTheInstallationsFilesTell)
{
    const RuntimesCase& c = GetParam();
    FakeMachine machine;
    c.lay(machine);
    const std::string user = machine.at(userFlatpaks), system = machine.at(systemFlatpaks);
    for (const auto& [installation, expected] : { std::pair(user, c.user), std::pair(system, c.system) }) {
        std::vector<std::string> refs;
        for (const auto& folder : unusedFlatpakRuntimes(installation, { user, system }))
            refs.push_back(folder.substr(installation.size() + 1));
        EXPECT_EQ(refs, expected) << installation;
    }
}

// What can't be told for sure beside the updated runtimes: nothing is offered.
RuntimesCase unsure(const char* name, std::function<void(FakeMachine&)> hazard)
{
    return { name,
             [hazard](FakeMachine& m) {
                 updated(m);
                 hazard(m);
             },
             {},
             {} };
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnusedFlatpakRuntimes,
    testing::Values(
        RuntimesCase { "the runtime an update left goes, with its SDK and locale", updated, {}, oldGnome },
        RuntimesCase { "GL drivers of a version the runtime in use takes stay",
                       [](FakeMachine& m) {
                           deploy(m, userFlatpaks, "app/org.example.Game/x86_64/stable",
                                  app("org.example.Game", "org.freedesktop.Platform/x86_64/23.08"));
                           deploy(m, userFlatpaks, "runtime/org.freedesktop.Platform/x86_64/23.08",
                                  runtime("org.freedesktop.Platform", "23.08",
                                          "\n[Extension org.freedesktop.Platform.GL]\nversions=23.08;1.4\n"
                                          "version=1.4\nsubdirectories=true\n"));
                           for (const char* ref :
                                { "GL.default/x86_64/23.08", "GL.nvidia-550/x86_64/1.4", "GL.default/x86_64/22.08" })
                               deploy(m, userFlatpaks, std::string("runtime/org.freedesktop.Platform.") + ref,
                                      runtime("org.freedesktop.Platform.GL", "1"));
                       },
                       { "runtime/org.freedesktop.Platform.GL.default/x86_64/22.08" },
                       {} },
        RuntimesCase {
            "an app's own extensions stay, declared, undeclared or telling what they extend",
            [](FakeMachine& m) {
                deploy(m, userFlatpaks, "app/org.example.Editor/x86_64/stable",
                       app("org.example.Editor", "org.example.Base/x86_64/1",
                           "[Extension org.example.Editor.Plugin]\nversion=2\n"));
                deploy(m, userFlatpaks, "runtime/org.example.Base/x86_64/1", runtime("org.example.Base", "1"));
                for (const char* ref :
                     { "org.example.Editor.Plugin.Spell/x86_64/2", "org.example.Editor.Locale/x86_64/stable",
                       "org.example.Editor.Debug/x86_64/beta" })
                    deploy(m, userFlatpaks, std::string("runtime/") + ref, runtime("x", "1"));
                deploy(m, userFlatpaks, "runtime/org.other.Addon/x86_64/9",
                       runtime("org.other.Addon", "9", "[ExtensionOf]\nref=app/org.example.Editor/x86_64/stable\n"));
            },
            { "runtime/org.example.Editor.Debug/x86_64/beta" },
            {} },
        RuntimesCase { "a pinned runtime stays, and what it needs",
                       [](FakeMachine& m) {
                           updated(m);
                           m.text("/var/lib/flatpak/repo/config",
                                  "[core]\nrepo_version=1\nxa.pinned=runtime/org.gnome.Sd*//4*;org.other;\n");
                           deploy(m, systemFlatpaks, "runtime/org.gnome.Sdk.Docs/x86_64/43",
                                  runtime("org.gnome.Sdk.Docs", "43"));
                       },
                       {},
                       { "runtime/org.gnome.Platform.Locale/x86_64/43", "runtime/org.gnome.Platform/x86_64/43" } },
        RuntimesCase { "a runtime an app of the other installation runs on: that installation offers none",
                       [](FakeMachine& m) {
                           updated(m);
                           deploy(m, userFlatpaks, "app/org.example.Old/x86_64/stable",
                                  app("org.example.Old", "org.gnome.Platform/x86_64/43"));
                           deploy(m, userFlatpaks, "runtime/org.example.Unused/x86_64/1",
                                  runtime("org.example.Unused", "1"));
                           // Unused in any view: still not offered, as the tool would take more.
                           deploy(m, systemFlatpaks, "runtime/org.example.Stale/x86_64/1",
                                  runtime("org.example.Stale", "1"));
                       },
                       { "runtime/org.example.Unused/x86_64/1" },
                       {} },
        unsure("the app's metadata a link",
               [](FakeMachine& m) {
                   m.text("/elsewhere", app("org.gnome.Calculator", "org.gnome.Platform/x86_64/45"));
                   std::remove(m.at(calculator).c_str());
                   m.link(calculator, m.at("/elsewhere"));
               }),
        unsure("the app's metadata past its cap",
               [](FakeMachine& m) {
                   appMetadata(m,
                               app("org.gnome.Calculator", "org.gnome.Platform/x86_64/45",
                                   "# " + std::string(70'000, 'x') + "\n"));
               }),
        unsure("the app's metadata garbage", [](FakeMachine& m) { appMetadata(m, std::string("ELF\0\1", 5)); }),
        unsure("an app naming no runtime", [](FakeMachine& m) { appMetadata(m, "[Application]\nname=x\n"); }),
        unsure("a pin that doesn't read",
               [](FakeMachine& m) { m.text("/var/lib/flatpak/repo/config", "[core]\nxa.pinned=runtime/a/b/c/d\n"); }),
        unsure("a branch with nothing deployed",
               [](FakeMachine& m) { m.folder("/var/lib/flatpak/runtime/org.half.Runtime/x86_64/1/0a1b2c3d"); })),
    Testing::CaseNamed {});

// Removing runtimes frees only what nothing staying links to: a checkout's files are links to the
// repository's objects, which the tool prunes, and to what another runtime's checkout shares.
TEST(FlatpakRuntimesRemoved, FreeEachInodeOnceAndOnlyWhatGoes)
{
    FakeMachine machine;
    const std::string going = "/var/lib/flatpak/runtime/org.old.Platform/x86_64/1/0a1b2c3d/files/";
    const std::string staying = "/var/lib/flatpak/runtime/org.new.Platform/x86_64/2/0a1b2c3d/files/";
    const std::string objects = "/var/lib/flatpak/repo/objects/";
    machine.file(going + "own.bin", 40'960)
        .file(going + "pruned.bin", 81'920)
        .hardLink(objects + "ab/cdef.file", going + "pruned.bin")
        .file(going + "twice.bin", 163'840)
        .hardLink(going + "twice-again.bin", going + "twice.bin")
        .file(going + "shared.bin", 327'680)
        .hardLink(staying + "shared.bin", going + "shared.bin")
        .hardLink(objects + "12/3456.file", going + "shared.bin")
        .file(going + "kept.bin", 655'360)
        .hardLink(staying + "kept.bin", going + "kept.bin");
    const std::string folder = machine.at("/var/lib/flatpak/runtime/org.old.Platform/x86_64/1");

    std::int64_t expected = 0;
    for (const char* file : { "own.bin", "pruned.bin", "twice.bin" }) {
        struct stat info {};
        ASSERT_EQ(::lstat(machine.at(going + file).c_str(), &info), 0);
        expected += info.st_blocks * 512;
    }
    for (const std::string& each : { folder, folder + "/0a1b2c3d", folder + "/0a1b2c3d/files" }) {
        struct stat info {};
        ASSERT_EQ(::lstat(each.c_str(), &info), 0);
        expected += info.st_blocks * 512;
    }
    EXPECT_EQ(bytesFreedByRemoving({ folder }, machine.at("/var/lib/flatpak/repo")), expected);
}

// On the live machine the user's installation is where $XDG_DATA_HOME puts it, and its unused
// runtimes go by flatpak's own command where flatpak is on the PATH; where it isn't, the user is
// handed the command.
TEST(UnusedFlatpakRuntimesLive, FollowTheDataFolderAndFlatpakOnThePath)
{
    for (const bool flatpakThere : { true, false }) {
        Testing::LiveHome home("/xdg-data");
        const std::string branch = home.dir.path() + "/xdg-data/flatpak/runtime/org.example.Old/x86_64/1";
        Testing::writeFile(branch + "/c0ffee/metadata", "[Runtime]\nname=org.example.Old\n");
        Testing::writeFile(branch + "/c0ffee/files/lib.so", std::string(8'192, 'x'));
        ASSERT_EQ(::symlink("c0ffee", (branch + "/active").c_str()), 0);
        const std::string bin = home.dir.path() + "/bin";
        Testing::makeFolders(bin);
        if (flatpakThere) {
            Testing::writeFile(bin + "/flatpak", "#!/bin/sh\nexit 0\n");
            ASSERT_EQ(::chmod((bin + "/flatpak").c_str(), 0755), 0);
        }
        Testing::ScopedEnv path("PATH", bin);
        Catalog catalog = Testing::miniCatalog();
        for (const auto& place : Testing::shippedCatalog().places)
            if (place.id == "flatpak-unused-runtimes")
                catalog.places.push_back(place);

        const ScanContext context = Scanner::makeContext(home.mac, catalog, ScanOptions { .minimumBytes = 0 });
        const FinderResult result = PlacesFinder().find(context);

        ASSERT_EQ(result.findings.size(), 1u) << flatpakThere;
        EXPECT_EQ(result.findings[0].paths, std::vector<std::string> { branch });
        EXPECT_GE(result.findings[0].bytes, 8'192);
        const Action& action = result.findings[0].action;
        EXPECT_EQ(action.kind, flatpakThere ? Action::Kind::command : Action::Kind::review);
        if (!flatpakThere) {
            EXPECT_EQ(action.steps, "In a terminal, run: flatpak uninstall --unused -y --user");
        }
    }
}

} // namespace
