#pragma once

// Temporary Linux homes scanned as the live machine, and whole homes of each kind of user laid out in
// them: what could be freed, with realistic sizes, beside the only copies that must stay.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "QuandrilCore/Machine/Mac.h"
#include "Support/FakeMachine.h"
#include "Support/SystemState.h"

namespace Quandril::Testing {

// A live machine whose home and XDG folders lie in a temporary folder: the cache, settings and data
// folders away from the home folder, so that a rule written against ~/.cache would miss them.
struct LinuxHome {
    TempDir dir;
    ScopedEnv home { "HOME", dir.path() + "/home" };
    ScopedEnv cache { "XDG_CACHE_HOME", dir.path() + "/xdg/cache" };
    ScopedEnv config { "XDG_CONFIG_HOME", dir.path() + "/xdg/config" };
    ScopedEnv data { "XDG_DATA_HOME", dir.path() + "/xdg/data" };
    ScopedEnv android { "ANDROID_HOME", std::nullopt };
    ScopedEnv sdk { "ANDROID_SDK_ROOT", std::nullopt };

    LinuxHome();

    // "~/…" in the home folder, "cache/…", "config/…" and "data/…" in the XDG folders, "mnt/…" in
    // the temporary folder, an absolute path as it is.
    std::string at(const std::string& where) const;

    Mac mac() const { return Mac("", dir.path() + "/home", std::nullopt); }

    // A symbolic link at `where` to `target` (both as at() takes them), its folder made.
    void link(const std::string& where, const std::string& target) const;
    // Sets a path's modification time `days` back.
    void aged(const std::string& where, int days) const;
};

// A file of a home, as at() takes its path. Sizes are scaled down a thousandfold: a real gigabyte
// is a megabyte here, so that the proportions between what a home holds stay as they are.
struct Planted {
    std::string path;
    std::int64_t bytes;
};

inline constexpr std::int64_t realMB = 1'000;
inline constexpr std::int64_t realGB = 1'000'000;

// A whole home of one kind of user.
struct HomeCase {
    const char* name;
    // What could be freed: caches, downloads, builds, what no installed thing uses.
    std::vector<Planted> freeable;
    // Neither to offer nor freeable: what is installed and used (games, the tools games run with).
    std::vector<Planted> inUse;
    // The only copies, that no finding may reach.
    std::vector<std::string> onlyCopies;
    // Links, Steam's lists and the like, and the times of what only age makes freeable.
    void (*setUp)(const LinuxHome&) = nullptr;
    // Each finding in the home as "id action path…", paths from the temporary folder, sorted.
    std::vector<std::string> expected;
};

inline void PrintTo(const HomeCase& home, std::ostream* out)
{
    *out << home.name << "'s home";
}

HomeCase developersHome();
HomeCase officesHome();
HomeCase gamersHome();

} // namespace Quandril::Testing
