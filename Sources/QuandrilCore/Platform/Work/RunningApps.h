#pragma once

// Which applications are running: processes whose executable lies inside an app bundle
// (X.app/Contents/…) with an Info.plist, and on the Linux desktop processes matched to the
// desktop's app entries by the programs they run, Flatpak instances by their sandbox's record and
// snaps by their control group.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace Quandril::Platform {

// The innermost bundle folder (…/X.app) that holds an executable in its Contents folder; absent for
// an executable outside any bundle. A helper app nested in another app is its own bundle.
std::optional<std::string> appBundleOf(std::string_view executable);

// The CFBundleIdentifier of every bundle that a process of this user runs from. Processes whose
// executable cannot be read are passed over.
std::set<std::string> runningBundleIDs();

// How to know an app's processes: the programs its entry runs, by path (as written and with its
// links resolved), by file name, and the folders of its own that hold them (/opt/app/, never a
// shared bin folder), since a launcher script often starts a binary beside it under another name.
struct AppLauncher {
    std::string id; // the desktop file ID, without ".desktop"
    std::vector<std::string> paths;
    std::vector<std::string> names;
    std::vector<std::string> folders;

    friend bool operator==(const AppLauncher&, const AppLauncher&) = default;
};

// The apps that processes of this user run, read from `proc` (/proc, or a folder laid out like it):
// the IDs of the launchers whose program a process's executable, or its first two arguments, is;
// the app ID a Flatpak sandbox records (root/.flatpak-info); the name of a snap from its control
// group (snap.NAME.…). Other users' processes and those that can't be read are passed over.
std::set<std::string> runningLinuxApps(const std::string& proc, const std::vector<AppLauncher>& launchers);

// The snap a control group listing (/proc/PID/cgroup) places a process in; absent for none.
std::optional<std::string> snapOfControlGroup(std::string_view cgroup);

} // namespace Quandril::Platform
