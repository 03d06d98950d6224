#include "QuandrilCore/Rules/LinuxApps.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

#include "QuandrilCore/Machine/FileHelpers.h"
#include "QuandrilCore/Platform/Basics/Unicode.h"
#include "QuandrilCore/Platform/FileSystem/DesktopEntry.h"
#include "QuandrilCore/Platform/FileSystem/Files.h"
#include "QuandrilCore/Platform/FileSystem/PathText.h"
#include "QuandrilCore/Platform/Work/Process.h"
#include "QuandrilCore/Rules/Inventory.h"

namespace Quandril {

namespace {

// dpkg's status of a few thousand packages is a few megabytes; far more is no status file of dpkg's.
constexpr std::size_t dpkgStatusMaxBytes = 256 * 1024 * 1024;
constexpr std::size_t dpkgLongestLine = 64 * 1024;
// Folders of entries inside an applications folder (kde4/, wine/Programs/...).
constexpr int entryFolderDepth = 3;

// Programs that run other programs: their name says nothing about which app a process is.
constexpr std::array<std::string_view, 20> runners { "sh",     "bash",    "dash",     "zsh",        "env",
                                                     "python", "python3", "perl",     "java",       "mono",
                                                     "node",   "wine",    "flatpak",  "snap",       "gio",
                                                     "sudo",   "pkexec",  "xdg-open", "gtk-launch", "kioclient5" };

// normalized() for the plain ASCII names packages and most entries have, without ICU's cost.
std::string nameKey(std::string_view text)
{
    std::string key;
    key.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80)
            return normalized(text);
        if (byte >= 'A' && byte <= 'Z')
            key += static_cast<char>(byte - 'A' + 'a');
        else if ((byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9'))
            key += c;
    }
    return key;
}

std::vector<std::string> environmentFolders(const char* variable, std::vector<std::string> fallback)
{
    const char* value = std::getenv(variable);
    std::vector<std::string> folders;
    std::string_view rest = value ? value : "";
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string_view part = rest.substr(0, colon);
        if (part.starts_with("/"))
            folders.emplace_back(part);
        rest = colon == std::string_view::npos ? std::string_view {} : rest.substr(colon + 1);
    }
    return folders.empty() ? fallback : folders;
}

// Every entry below an applications folder, by its desktop file ID (the path below the folder,
// "/" turned into "-", without ".desktop"). Folders reached through a link are not walked.
void findEntries(const std::string& folder, const std::string& prefix, int depth,
                 std::vector<std::pair<std::string, std::string>>& into)
{
    auto names = Platform::readEntryNames(folder);
    if (!names)
        return;
    std::sort(names->begin(), names->end());
    for (const std::string& name : *names) {
        const std::string path = folder + "/" + name;
        if (name.size() > 8 && name.ends_with(".desktop")) {
            into.emplace_back(prefix + name.substr(0, name.size() - 8), path);
        } else if (depth > 1 && !name.starts_with(".") && !isSymlink(path) && isDirectory(path)) {
            findEntries(path, prefix + name + "-", depth - 1, into);
        }
    }
}

std::string_view fileName(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool isRunner(std::string_view name)
{
    return std::find(runners.begin(), runners.end(), name) != runners.end();
}

// Whether the program an entry names is there: an absolute path below the machine's root, or a
// name the machine's tool search finds.
bool programPresent(const Mac& mac, const std::string& program)
{
    if (program.starts_with("/"))
        return Platform::isExecutableFile(mac.path(program));
    return mac.which(program).has_value();
}

void addNew(std::vector<std::string>& to, const std::vector<std::string>& more)
{
    for (const std::string& item : more)
        if (std::find(to.begin(), to.end(), item) == to.end())
            to.push_back(item);
}

Platform::AppLauncher launcherOf(const Mac& mac, const std::string& id, const std::string& program)
{
    Platform::AppLauncher launcher { id, {}, {}, {} };
    // Every Python or shell process would count as the app.
    if (isRunner(fileName(program)))
        return launcher;
    auto addName = [&](std::string_view name) {
        if (!name.empty() && !isRunner(name))
            launcher.names.emplace_back(name);
    };
    addName(fileName(program));
    if (!program.starts_with("/"))
        return launcher;
    launcher.paths.push_back(program);
    // Processes are seen by their real paths: /usr/bin/app is often a link into /opt/app/.
    if (mac.isFake())
        return launcher;
    if (char* real = ::realpath(program.c_str(), nullptr)) {
        const std::string resolved(real);
        std::free(real);
        if (resolved != program) {
            launcher.paths.push_back(resolved);
            addName(fileName(resolved));
        }
        const std::string folder = resolved.substr(0, resolved.rfind('/'));
        const std::string_view last = fileName(folder);
        if (!folder.empty() && last != "bin" && last != "sbin" && last != "games")
            launcher.folders.push_back(folder);
    }
    return launcher;
}

// The app's own part of a reverse-DNS ID: gimp of org.gimp.GIMP, spotify of com.spotify.Client.
std::string idKey(const std::string& id)
{
    return id.find('.') == std::string::npos ? std::string {} : nameKey(displayName(id));
}

// The name keys an entry is known by: its ID (and a Flatpak ID's or snap's own part), Name,
// window class and the program's file name.
std::set<std::string> entryKeys(const std::string& id, const Platform::DesktopEntry& entry,
                                const std::optional<std::string>& program)
{
    std::set<std::string> keys { nameKey(id), nameKey(entry.name), nameKey(entry.startupWMClass), idKey(id) };
    if (const std::size_t underscore = id.find('_'); underscore != std::string::npos)
        keys.insert(nameKey(id.substr(0, underscore)));
    if (program && !isRunner(fileName(*program)))
        keys.insert(nameKey(fileName(*program)));
    keys.erase(std::string {});
    return keys;
}

// Entries earlier in the folder order hide later ones of the same ID; a hidden one hides it for good.
void readEntries(const Mac& mac, const LinuxPlaces& places, LinuxApps& apps, std::set<std::string>& gone)
{
    std::set<std::string> seen;
    for (std::size_t i = 0; i < places.applicationFolders.size(); ++i) {
        const std::string& folder = places.applicationFolders[i];
        const bool store = folder.find("/flatpak/exports/") != std::string::npos
            || folder.find("/snapd/") != std::string::npos;
        std::vector<std::pair<std::string, std::string>> found;
        findEntries(folder, "", entryFolderDepth, found);
        for (const auto& [id, path] : found) {
            if (!seen.insert(id).second)
                continue;
            auto entry = Platform::readDesktopEntry(path);
            if (!entry || entry->hidden || entry->type != "Application")
                continue;
            const auto program = launcherProgram(entry->exec);
            const std::set<std::string> keys = entryKeys(id, *entry, program);
            // An entry whose program is gone stands for an app that was removed.
            const bool present = (entry->tryExec.empty() || programPresent(mac, entry->tryExec))
                && (!program || !program->starts_with("/") || programPresent(mac, *program));
            if (!present) {
                gone.insert(keys.begin(), keys.end());
                continue;
            }
            apps.installedKeys.insert(keys.begin(), keys.end());
            apps.keysOfID[id].insert(keys.begin(), keys.end());
            // What TryExec names is the app's program too, when Exec starts it through another.
            Platform::AppLauncher launcher { id, {}, {}, {} };
            for (const auto& named : { program.value_or(std::string {}), entry->tryExec }) {
                if (named.empty())
                    continue;
                Platform::AppLauncher more = launcherOf(mac, id, named);
                addNew(launcher.paths, more.paths);
                addNew(launcher.names, more.names);
                addNew(launcher.folders, more.folders);
            }
            if (!launcher.paths.empty() || !launcher.names.empty())
                apps.launchers.push_back(std::move(launcher));
            apps.apps.push_back({ entry->name, id, path, true, std::nullopt, store });
        }
    }
}

void readFlatpaks(const LinuxPlaces& places, LinuxApps& apps)
{
    for (const std::string& folder : places.flatpakApps) {
        for (const std::string& path : children(folder)) {
            // "current" names the deployed version; a folder without one holds nothing installed.
            if (isSymlink(path) || !isDirectory(path + "/current"))
                continue;
            const std::string id(fileName(path));
            if (!apps.flatpaks.insert(id).second)
                continue;
            std::set<std::string> keys { nameKey(id), idKey(id) };
            keys.erase(std::string {});
            apps.installedKeys.insert(keys.begin(), keys.end());
            apps.keysOfID[id].insert(keys.begin(), keys.end());
            apps.apps.push_back({ displayName(id), id, path, true, std::nullopt, true });
        }
    }
}

void readSnaps(const LinuxPlaces& places, LinuxApps& apps)
{
    for (const std::string& path : children(places.snaps)) {
        if (isSymlink(path) || !isDirectory(path + "/current"))
            continue;
        const std::string name(fileName(path));
        apps.snaps.insert(name);
        if (std::string key = nameKey(name); !key.empty()) {
            apps.installedKeys.insert(key);
            apps.keysOfID[name].insert(key);
        }
        apps.apps.push_back({ name, std::nullopt, path, true, std::nullopt, true });
    }
}

bool beginsAtLeast4(std::string_view text, std::string_view prefix)
{
    return prefix.size() >= 4 && text.starts_with(prefix);
}

} // namespace

LinuxPlaces linuxPlaces(const Mac& mac)
{
    LinuxPlaces places;
    std::vector<std::string> dataDirs { mac.path("/usr/local/share"), mac.path("/usr/share") };
    // Mac::userFolder keeps a fake machine to its own tree.
    places.configHome = mac.userFolder("XDG_CONFIG_HOME").value_or(mac.path("~/.config"));
    places.dataHome = mac.userFolder("XDG_DATA_HOME").value_or(mac.path("~/.local/share"));
    if (!mac.isFake())
        dataDirs = environmentFolders("XDG_DATA_DIRS", std::move(dataDirs));
    std::vector<std::string> folders { places.dataHome + "/applications" };
    for (const std::string& dir : dataDirs)
        folders.push_back(dir + "/applications");
    // A session started without Flatpak's and Snap's additions to XDG_DATA_DIRS still has their apps.
    for (std::string extra :
         { places.dataHome + "/flatpak/exports/share/applications",
           mac.path("/var/lib/flatpak/exports/share/applications"), mac.path("/var/lib/snapd/desktop/applications") })
        folders.push_back(std::move(extra));
    for (std::string& folder : folders) {
        while (folder.size() > 1 && folder.ends_with("//applications"))
            folder.erase(folder.size() - 14, 1);
        if (std::find(places.applicationFolders.begin(), places.applicationFolders.end(), folder)
            == places.applicationFolders.end())
            places.applicationFolders.push_back(folder);
    }
    places.flatpakApps = { places.dataHome + "/flatpak/app", mac.path("/var/lib/flatpak/app") };
    places.snaps = mac.path("/snap");
    places.dpkgStatus = mac.path("/var/lib/dpkg/status");
    return places;
}

DpkgPackages readDpkgStatus(const std::string& path)
{
    DpkgPackages packages;
    std::string package;
    std::string status;
    auto settle = [&] {
        if (!package.empty() && !status.empty()) {
            // "install ok installed", "… half-configured", "… unpacked": files of it are on the disk.
            if (status.ends_with(" config-files"))
                packages.removed.insert(package);
            else if (!status.ends_with(" not-installed"))
                packages.installed.insert(package);
        }
        package.clear();
        status.clear();
    };
    const bool read = Platform::eachLine(
        path, dpkgLongestLine,
        [&](std::string_view line) {
            if (line.empty())
                settle();
            else if (line.starts_with("Package:"))
                package = std::string(Platform::blanksTrimmed(line.substr(8)));
            else if (line.starts_with("Status:"))
                status = std::string(Platform::blanksTrimmed(line.substr(7)));
        },
        nullptr, Platform::ReadLimits { dpkgStatusMaxBytes, true });
    if (!read)
        return {};
    settle();
    return packages;
}

std::optional<std::string> launcherProgram(std::string_view exec)
{
    auto words = Platform::execArguments(exec);
    if (!words)
        return std::nullopt;
    std::size_t at = 0;
    if (at < words->size() && fileName((*words)[at]) == "env") {
        ++at;
        while (at < words->size() && ((*words)[at].find('=') != std::string::npos || (*words)[at].starts_with("-")))
            ++at;
    }
    if (at >= words->size() || (*words)[at].empty())
        return std::nullopt;
    const std::string_view first = fileName((*words)[at]);
    // Flatpak's sandbox and Snap's control group tell their apps' processes apart.
    if (first == "flatpak" || first == "snap")
        return std::nullopt;
    if (!isRunner(first))
        return (*words)[at];
    // An interpreter or a shell runs the app's own script or command: that one names the app.
    ++at;
    while (at < words->size() && (*words)[at].starts_with("-"))
        ++at;
    if (at >= words->size())
        return std::nullopt;
    std::string next = (*words)[at].substr(0, (*words)[at].find(' '));
    return next.empty() ? std::nullopt : std::optional(next);
}

bool LinuxApps::knowsInstalled(std::string_view name) const
{
    const std::string key = nameKey(name);
    if (key.size() < 3)
        return false;
    if (installedKeys.contains(key))
        return true;
    if (key.size() < 4)
        return false;
    // A key that begins with this one sorts right after it.
    if (auto next = installedKeys.lower_bound(key); next != installedKeys.end() && beginsAtLeast4(*next, key))
        return true;
    for (std::size_t length = 4; length < key.size(); ++length)
        if (installedKeys.contains(key.substr(0, length)))
            return true;
    return false;
}

bool LinuxApps::knowsGone(std::string_view name) const
{
    const std::string key = nameKey(name);
    if (key.empty() || !goneKeys.contains(key) || knowsInstalled(name))
        return false;
    // However short the name, an app installed under a longer one (vim-gtk3 for vim) keeps it.
    auto next = installedKeys.lower_bound(key);
    return next == installedKeys.end() || !next->starts_with(key);
}

LinuxApps LinuxApps::discover(const Mac& mac)
{
    const LinuxPlaces places = linuxPlaces(mac);
    LinuxApps apps;
    std::set<std::string> gone;
    readEntries(mac, places, apps, gone);
    readFlatpaks(places, apps);
    readSnaps(places, apps);
    const DpkgPackages packages = readDpkgStatus(places.dpkgStatus);
    for (const std::string& package : packages.installed)
        if (std::string key = nameKey(package); !key.empty())
            apps.installedKeys.insert(std::move(key));
    for (const std::string& package : packages.removed)
        gone.insert(nameKey(package));
    for (const std::string& key : gone)
        if (!key.empty() && !apps.installedKeys.contains(key))
            apps.goneKeys.insert(key);
    return apps;
}

} // namespace Quandril
