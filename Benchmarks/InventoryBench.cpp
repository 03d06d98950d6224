// Discovery of the installed apps on a fake machine with 500 app bundles, each with a binary
// Info.plist: 300 directly in /Applications, 100 in nested folders, 50 in ~/Applications and 50
// on a second drive. Also the owner resolver's first team-identifier lookup over the same apps.
// Then a Linux desktop: 300 app entries, 20 Flatpaks, 10 snaps and 2,000 dpkg packages, and which
// of its apps run, read from this machine's /proc.

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "QuandrilCore/Platform/FileSystem/Files.h"
#include "QuandrilCore/Platform/Work/RunningApps.h"
#include "QuandrilCore/Rules/Inventory.h"
#include "Support/AppBundles.h"
#include "Support/FakeMachine.h"
#include "Support/LinuxDesktop.h"
#include "Support/MiniCatalog.h"

namespace {

using namespace Quandril;
using Quandril::Testing::AppSpec;
using Quandril::Testing::FakeMachine;

struct Machine {
    FakeMachine fake;
    std::optional<Mac> mac;
};

// Built once and shared by every benchmark of the run.
Machine& machine()
{
    static const std::unique_ptr<Machine> made = [] {
        auto built = std::make_unique<Machine>();
        FakeMachine& fake = built->fake;
        fake.drive("Backup", "/Volumes/Backup", 2'000'000'000'000, 1'000'000'000'000);
        for (int i = 0; i < 500; ++i) {
            const std::string name = "App " + std::to_string(i);
            std::string folder;
            if (i < 300)
                folder = "/Applications/";
            else if (i < 400)
                folder = "/Applications/Suite " + std::to_string(i % 10) + "/Tools/";
            else if (i < 450)
                folder = "~/Applications/";
            else
                folder = "/Volumes/Backup/Applications/";
            AppSpec spec("com.maker" + std::to_string(i % 40) + ".app" + std::to_string(i));
            if (i % 5 == 0)
                spec.team("TEAM" + std::to_string(100000 + i % 7));
            Testing::addApp(fake, folder + name + ".app", spec);
        }
        built->mac = fake.mac();
        return built;
    }();
    return *made;
}

// The app index of `mac`, made anew each time.
void discoverOn(benchmark::State& state, const Mac& mac)
{
    const std::vector<DriveInfo> drives = mac.drives();
    std::size_t found = 0;
    for (auto _ : state) {
        AppIndex index = AppIndex::discover(mac, drives, {});
        found = index.apps.size();
        benchmark::DoNotOptimize(index);
    }
    state.counters["apps"] = static_cast<double>(found);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(found));
}

void discover500Apps(benchmark::State& state)
{
    discoverOn(state, *machine().mac);
}
BENCHMARK(discover500Apps)->Unit(benchmark::kMillisecond)->UseRealTime();

void firstTeamLookup500Apps(benchmark::State& state)
{
    const Mac& mac = *machine().mac;
    const AppIndex index = AppIndex::discover(mac, mac.drives(), {});
    const Catalog catalog = Testing::miniCatalog();
    for (auto _ : state) {
        // A new resolver each time, so the team identifiers are read afresh.
        OwnerResolver resolver(index, catalog, {}, mac);
        benchmark::DoNotOptimize(
            resolver.resolve("ABCDE12345.com.unknown.shared", OwnerResolver::Kind::groupContainer));
    }
}
BENCHMARK(firstTeamLookup500Apps)->Unit(benchmark::kMillisecond)->UseRealTime();

// Built once: the entries as distributions ship them, a few the user made, each with its program.
Machine& linuxDesktop()
{
    static const std::unique_ptr<Machine> made = [] {
        auto built = std::make_unique<Machine>();
        FakeMachine& fake = built->fake;
        for (int i = 0; i < 300; ++i) {
            const std::string name = "tool" + std::to_string(i);
            const bool mine = i % 10 == 0;
            const std::string folder = mine ? "~/.local/share/applications/" : "/usr/share/applications/";
            const std::string program = "/opt/" + name + "/" + name;
            Testing::executable(fake, program);
            Testing::desktopEntry(fake, folder + "org.example." + name + ".desktop", "Tool " + std::to_string(i),
                                  program + " %U",
                                  "Comment=A tool of the desktop\nIcon=" + name
                                      + "\nCategories=Utility;\nStartupWMClass=" + name);
        }
        for (int i = 0; i < 20; ++i)
            Testing::flatpak(fake, i % 2 ? "/var/lib/flatpak" : "~/.local/share/flatpak",
                             "org.example.Flat" + std::to_string(i));
        for (int i = 0; i < 10; ++i)
            Testing::snap(fake, "snap" + std::to_string(i));
        std::vector<Testing::Package> packages;
        for (int i = 0; i < 2000; ++i)
            packages.push_back(
                { "package-" + std::to_string(i), i % 50 ? "install ok installed" : "deinstall ok config-files" });
        Testing::dpkgStatus(fake, packages);
        built->mac = fake.mac();
        return built;
    }();
    return *made;
}

void discoverLinuxDesktop(benchmark::State& state)
{
    discoverOn(state, *linuxDesktop().mac);
}
BENCHMARK(discoverLinuxDesktop)->Unit(benchmark::kMillisecond)->UseRealTime();

void readDpkgStatus2000Packages(benchmark::State& state)
{
    const std::string status = linuxDesktop().fake.at("/var/lib/dpkg/status");
    for (auto _ : state)
        benchmark::DoNotOptimize(readDpkgStatus(status));
}
BENCHMARK(readDpkgStatus2000Packages)->Unit(benchmark::kMillisecond)->UseRealTime();

// The live /proc, matched against the 300 entries' launchers.
void runningAppsFromProc(benchmark::State& state)
{
    const Mac& mac = *linuxDesktop().mac;
    const AppIndex index = AppIndex::discover(mac, mac.drives(), {});
    std::size_t processes = 0;
    if (auto names = Platform::readEntryNames("/proc"))
        processes = static_cast<std::size_t>(std::count_if(names->begin(), names->end(), [](const std::string& name) {
            return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
        }));
    for (auto _ : state)
        benchmark::DoNotOptimize(Platform::runningLinuxApps("/proc", index.desktop.launchers));
    state.counters["processes"] = static_cast<double>(processes);
    state.counters["launchers"] = static_cast<double>(index.desktop.launchers.size());
}
BENCHMARK(runningAppsFromProc)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
