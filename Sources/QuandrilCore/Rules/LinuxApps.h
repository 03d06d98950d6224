#pragma once

// What the Linux desktop says is installed, and what it says was removed: the desktop's app entries
// ($XDG_DATA_HOME/applications and each of $XDG_DATA_DIRS, Flatpak's and Snap's exports too), the
// installed Flatpaks and snaps, and dpkg's packages. Read through the machine's paths, so a fake
// machine lays them out below its root and home.

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "QuandrilCore/Machine/Mac.h"
#include "QuandrilCore/Platform/Work/RunningApps.h"
#include "QuandrilCore/Rules/InstalledApp.h"

namespace Quandril {

// Where the desktop keeps what it knows of apps on this machine.
struct LinuxPlaces {
    std::string configHome;                      // $XDG_CONFIG_HOME, else ~/.config
    std::string dataHome;                        // $XDG_DATA_HOME, else ~/.local/share
    std::vector<std::string> applicationFolders; // in the order an entry's ID is looked up
    std::vector<std::string> flatpakApps;        // the user's and the system's installation
    std::string snaps;                           // /snap
    std::string dpkgStatus;                      // /var/lib/dpkg/status
};

// On the live machine the XDG variables are followed when set to absolute paths (the user's own
// folders only when they exist); a fake machine's places are the defaults below its home and root,
// whatever the environment says.
LinuxPlaces linuxPlaces(const Mac& mac);

struct DpkgPackages {
    std::set<std::string> installed; // every package dpkg has not removed
    std::set<std::string> removed;   // removed, their configuration kept ("config-files")

    friend bool operator==(const DpkgPackages&, const DpkgPackages&) = default;
};

// dpkg's status database; a file that can't be read gives no packages. Read a line at a time.
DpkgPackages readDpkgStatus(const std::string& path);

struct LinuxApps {
    std::vector<InstalledApp> apps;      // app entries (ID as bundleID), Flatpaks, snaps
    std::set<std::string> installedKeys; // name keys of whatever is installed, packages included
    std::set<std::string> goneKeys;      // name keys of apps known removed, none of them installed
    std::set<std::string> flatpaks;      // installed Flatpak app IDs
    std::set<std::string> snaps;         // installed snap names
    std::vector<Platform::AppLauncher> launchers;
    std::map<std::string, std::set<std::string>> keysOfID; // an entry's or Flatpak's ID, a snap's name

    // Nothing of the desktop's was found: a Mac, real or fake.
    bool empty() const { return installedKeys.empty() && goneKeys.empty(); }

    // Something installed bears the name: its key exactly (3 characters or more), or one of 4 or
    // more that begins, or begins with, the other. Loose, as saying "installed" only keeps data.
    bool knowsInstalled(std::string_view name) const;
    // An app removed from the desktop bore exactly this name, and nothing installed bears it or a
    // name that begins with it.
    bool knowsGone(std::string_view name) const;

    static LinuxApps discover(const Mac& mac);

    friend bool operator==(const LinuxApps&, const LinuxApps&) = default;
};

// The program an entry's Exec runs, past "env" and its settings; absent for a Flatpak's (its
// sandbox tells its processes apart) and for a value that doesn't split.
std::optional<std::string> launcherProgram(std::string_view exec);

} // namespace Quandril
