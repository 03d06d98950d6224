// What the scan adds for Flatpak's unused runtimes: which runtimes nothing needs, read from the
// metadata of a desktop with 20 apps and 44 runtimes in the user's and the system's installation;
// then what removing an unused runtime of 20,000 files gives back, its files hard-linked from a
// repository of 60,000 objects.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

#include "QuandrilCore/Rules/FlatpakRuntimes.h"
#include "Support/FakeMachine.h"
#include "Support/LinuxDesktop.h"

namespace {

using namespace Quandril;
using Quandril::Testing::FakeMachine;

constexpr const char* user = "~/.local/share/flatpak";
constexpr const char* system = "/var/lib/flatpak";

std::string runtime(const std::string& id, const std::string& branch)
{
    return "[Runtime]\nname=" + id + "\nruntime=" + id + "/x86_64/" + branch + "\nsdk=org.gnome.Sdk/x86_64/" + branch
        + "\n\n[Extension " + id
        + ".Locale]\ndirectory=share/runtime/locale\n\n[Extension org.freedesktop.Platform.GL]"
          "\nversions=23.08;1.4\nsubdirectories=true\n";
}

// Built once and shared by every benchmark of the run.
FakeMachine& desktop()
{
    static const std::unique_ptr<FakeMachine> made = [] {
        auto fake = std::make_unique<FakeMachine>();
        for (const char* installation : { user, system }) {
            for (int branch = 43; branch <= 46; ++branch)
                for (const char* id : { "org.gnome.Platform", "org.gnome.Platform.Locale", "org.gnome.Sdk" })
                    Testing::flatpakDeployment(*fake, installation,
                                               std::string("runtime/") + id + "/x86_64/" + std::to_string(branch),
                                               runtime(id, std::to_string(branch)));
            for (int i = 0; i < 10; ++i) {
                const std::string id = "org.example.App" + std::to_string(i);
                Testing::flatpakDeployment(*fake, installation, "app/" + id + "/x86_64/stable",
                                           "[Application]\nname=" + id + "\nruntime=org.gnome.Platform/x86_64/"
                                               + std::to_string(45 + i % 2) + "\n\n[Extension " + id
                                               + ".Locale]\ndirectory=share/runtime/locale\n");
                Testing::flatpakDeployment(*fake, installation, "runtime/" + id + ".Locale/x86_64/stable",
                                           runtime(id + ".Locale", "stable"));
            }
        }
        return fake;
    }();
    return *made;
}

void unusedRuntimesOfTwoInstallations(benchmark::State& state)
{
    const FakeMachine& fake = desktop();
    const std::vector<std::string> both { fake.at(user), fake.at(system) };
    std::size_t found = 0;
    for (auto _ : state) {
        found = unusedFlatpakRuntimes(both[0], both).size() + unusedFlatpakRuntimes(both[1], both).size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["unused"] = static_cast<double>(found);
}
BENCHMARK(unusedRuntimesOfTwoInstallations)->Unit(benchmark::kMillisecond)->UseRealTime();

// Built once: 60,000 objects in 256 folders, a third of them linked into the runtime's checkout.
FakeMachine& repository()
{
    static const std::unique_ptr<FakeMachine> made = [] {
        auto fake = std::make_unique<FakeMachine>();
        const std::string files = fake->at("/var/lib/flatpak/runtime/org.old.Platform/x86_64/1/c0ffee/files");
        const std::string objects = fake->at("/var/lib/flatpak/repo/objects");
        for (int i = 0; i < 60'000; ++i) {
            char prefix[3];
            std::snprintf(prefix, sizeof prefix, "%02x", i % 256);
            const std::string object = objects + "/" + prefix + "/" + std::to_string(i) + ".file";
            Testing::writeFile(object, std::string(100, 'x'));
            if (i % 3 == 0) {
                const std::string linked = files + "/" + std::to_string(i % 100) + "/" + std::to_string(i) + ".so";
                Testing::makeFolders(files + "/" + std::to_string(i % 100));
                if (::link(object.c_str(), linked.c_str()) != 0)
                    std::abort();
            }
        }
        return fake;
    }();
    return *made;
}

void bytesFreedBy20000LinkedFiles(benchmark::State& state)
{
    const FakeMachine& fake = repository();
    const std::vector<std::string> folders { fake.at("/var/lib/flatpak/runtime/org.old.Platform/x86_64/1") };
    const std::string repo = fake.at("/var/lib/flatpak/repo");
    for (auto _ : state)
        benchmark::DoNotOptimize(bytesFreedByRemoving(folders, repo));
}
BENCHMARK(bytesFreedBy20000LinkedFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
