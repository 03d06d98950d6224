#pragma once

// The engine's one door to the machine: the live computer, or a fake machine made of a folder tree
// with "quandril-fixture.json" at its top. Every read or change of the machine goes through here.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "QuandrilCore/Machine/DiskUsage.h"
#include "QuandrilCore/Platform/Work/Process.h"
#include "QuandrilCore/Platform/Work/RunningApps.h"
#include "QuandrilCore/Values/Json.h"
#include "QuandrilCore/Values/Model.h"

namespace Quandril {

namespace Platform {
struct Volume;
}

struct CloudFolder {
    std::string path;
    std::string name; // "iCloud Drive" or "a cloud drive"

    friend bool operator==(const CloudFolder&, const CloudFolder&) = default;
};

struct SimRuntime {
    std::string id;
    std::string name;
    std::int64_t bytes = 0;

    friend bool operator==(const SimRuntime&, const SimRuntime&) = default;
};

// What a folder tree cannot hold about a fake machine.
struct Fixture {
    struct Drive {
        std::string name;
        std::string path; // "/" for the startup volume, else e.g. /Volumes/Backup
        std::int64_t total = 0;
        std::int64_t free = 0;
    };

    std::vector<Drive> drives;
    std::optional<std::vector<std::string>> running;
    std::optional<std::map<std::string, std::string>> lastUsed;
    std::optional<std::vector<std::string>> tools;
    std::optional<std::vector<SimRuntime>> simRuntimes;
    std::optional<double> scale;
    std::optional<std::vector<std::string>> cloud;
};

struct Mac {
    std::string root; // empty on the live machine
    std::string home;
    std::optional<Fixture> fixture;
    std::vector<CloudFolder> cloud;

    Mac(std::string root, std::string home, std::optional<Fixture> fixture);

    // The live machine. Switches off the downloading of cloud placeholders for the process.
    static Mac real();
    // A fake machine; throws on a missing/unreadable fixture or a fixture that does not decode.
    static Mac fake(const std::string& at);

    bool isFake() const { return fixture.has_value(); }

    // Display path ("~", "~/…", or relative to the fake root) to real path, and back.
    std::string path(std::string_view display) const;
    std::string display(std::string_view real) const;
    // A folder the environment names for the user's files, by its variable: on the live machine its
    // value when set, absolute and an existing folder; otherwise the variable's default in the home
    // folder (XDG_CACHE_HOME ~/.cache, XDG_CONFIG_HOME ~/.config, XDG_DATA_HOME ~/.local/share), and
    // nothing for a variable without one (ANDROID_HOME, ANDROID_SDK_ROOT) or not among these.
    // XDG_DOWNLOAD_DIR, XDG_DESKTOP_DIR and XDG_DOCUMENTS_DIR are the folders the user's
    // $XDG_CONFIG_HOME/user-dirs.dirs names (a fake machine's too) when they exist, else ~/Downloads,
    // ~/Desktop and ~/Documents; nothing when the file names the home folder itself.
    std::optional<std::string> userFolder(std::string_view variable) const;

    // Machine queries. None throws: missing data gives an empty or absent answer.
    std::vector<DriveInfo> drives() const;
    std::optional<CloudFolder> cloudFolder(std::string_view path) const;
    Usage usage(const std::string& path) const;
    // Bytes taken from the disk as this machine reports them (a fake one may scale what it measures).
    std::int64_t reported(std::int64_t measured) const;
    // Many sizes at once, measured in parallel; one entry per distinct path.
    std::map<std::string, Usage> usageOf(const std::vector<std::string>& paths) const;
    // The paths of one item measured as one: what they hold in common (hard links, shared blocks)
    // counts once when nothing outside them holds it too.
    Usage usageTogether(const std::vector<std::string>& paths) const;
    // What the command printed; nothing when it fails, or when it still runs once `limit` has passed.
    std::optional<std::string> run(const std::vector<std::string>& command,
                                   std::chrono::milliseconds limit = Platform::defaultRunLimit) const;
    std::optional<std::string> which(const std::string& tool) const;
    std::optional<std::vector<SimRuntime>> simulatorRuntimes() const;
    std::optional<TimePoint> lastUsed(const std::string& app) const;
    // On the live machine also the apps of the Linux desktop that the launchers tell apart (their
    // desktop file IDs), the running Flatpaks' app IDs and the running snaps' names.
    std::set<std::string> runningBundleIDs(const std::vector<Platform::AppLauncher>& launchers = {}) const;

    // Moves an item to the Trash and returns the exact path it got there; throws when it cannot.
    // `reserved`, when given, is told that path after the Trash holds the name and before the item
    // moves (Platform::TrashReserved).
    std::string trash(const std::string& path,
                      const std::function<void(const std::string& destination)>& reserved = {}) const;
    // The folder whose size is the Trash's: the desktop's on the live machine, ~/.Trash on a fake one.
    std::string trashFolder() const;
    // What emptying the Trash frees: the items in trashFolder(), not the folder's own blocks, which
    // it keeps once emptied. 0 for a live Trash that isn't ours alone, as nothing is put there.
    std::int64_t trashBytes() const;
    // Runs the command lines, joined with " && ", once with administrator rights.
    bool runAsAdmin(const std::vector<std::vector<std::string>>& commands) const;
    // The program that asks for the password: the system's own pkexec on the live machine, one the
    // fixture lists among its tools on a fake one. Absent when nothing here can ask.
    std::optional<std::string> adminPrompt() const;
    // Runs one tool (a name looked up as which() does, or a full path) with its arguments as root,
    // behind the password prompt, as an argument vector: no shell reads any of it. True when it ran
    // and exited with 0; false on a fake machine, for an empty command or a tool not found.
    bool runToolAsAdmin(const std::vector<std::string>& command) const;
};

// The cloud service that syncs a folder, from its file-provider attribute.
std::optional<std::string> fileProvider(const std::string& path);

// Parses the simulator runtime list that the simulator tool prints as JSON.
std::optional<std::vector<SimRuntime>> parseSimulatorRuntimes(std::string_view json);

// The single line a privileged run executes: each element single-quoted, lines joined by " && ".
std::string adminShellLine(const std::vector<std::vector<std::string>>& commands);

// The drives among volumes: those that are browsable and local (unreported counts as yes) and
// report a capacity above 0.
std::vector<DriveInfo> drivesFrom(const std::vector<Platform::Volume>& volumes);

Json::Value toJson(const CloudFolder& folder);
Json::Value toJson(const SimRuntime& runtime);
Json::Value toJson(const Fixture::Drive& drive);
Json::Value toJson(const Fixture& fixture);
void decode(const Json::Value& value, CloudFolder& out);
void decode(const Json::Value& value, SimRuntime& out);
void decode(const Json::Value& value, Fixture::Drive& out);
void decode(const Json::Value& value, Fixture& out);

} // namespace Quandril
