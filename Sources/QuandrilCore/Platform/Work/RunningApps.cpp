/*
 * Finds running apps by walking process folders named by number. For runningBundleIDs, each
 * process's executable link is cut back to its innermost ".app" bundle, and each bundle's
 * Info.plist is read once for its identifier. runningLinuxApps turns the launchers into a
 * LauncherIndex, passes over processes owned by other users, and matches each executable path (and
 * the first two command-line arguments) by full path, file name and folder. It also adds snap
 * names taken from the control group file and Flatpak IDs taken from the sandbox record. Results
 * are sets, so many processes of one app give one entry.
 */
#include "QuandrilCore/Platform/Work/RunningApps.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "QuandrilCore/Platform/FileSystem/DesktopEntry.h"
#include "QuandrilCore/Platform/FileSystem/Files.h"
#include "QuandrilCore/Platform/FileSystem/Plist.h"

namespace Quandril::Platform {

namespace {

constexpr std::string_view marker = ".app/Contents/";

// The target of the process's "exe" link; absent when the link can't be read or reads as empty.
std::optional<std::string> executableOf(const std::string& processFolder)
{
    auto text = linkText(processFolder + "/exe");
    if (!text || text->empty())
        return std::nullopt;
    return text;
}

// Process folders are named by PID; an empty name is not one.
bool allDigits(std::string_view name)
{
    if (name.empty())
        return false;
    for (char c : name)
        if (c < '0' || c > '9')
            return false;
    return true;
}

} // namespace

std::optional<std::string> appBundleOf(std::string_view executable)
{
    // The search goes leftward from the rightmost marker, so the innermost bundle wins. Example:
    // "/A.app/Contents/Helpers/B.app/Contents/MacOS/b" gives "/A.app/Contents/Helpers/B.app".
    auto at = executable.rfind(marker);
    while (at != std::string_view::npos) {
        // The bundle's name needs at least one character of its own after a "/".
        auto slash = executable.rfind('/', at);
        if (slash != std::string_view::npos && slash + 1 < at)
            return std::string(executable.substr(0, at + std::string_view(".app").size()));
        // At 0 there is nothing further left, and `at - 1` would wrap around.
        if (at == 0)
            break;
        at = executable.rfind(marker, at - 1);
    }
    return std::nullopt;
}

std::set<std::string> runningBundleIDs()
{
    std::set<std::string> identifiers;
    // Each bundle is tried once even when many processes run from it; a bundle whose plist failed
    // is not read again.
    std::set<std::string> bundlesRead;
    DIR* processes = ::opendir("/proc");
    if (!processes)
        return identifiers;
    while (struct dirent* entry = ::readdir(processes)) {
        if (!allDigits(entry->d_name))
            continue;
        auto executable = executableOf(std::string("/proc/") + entry->d_name);
        if (!executable)
            continue;
        auto bundle = appBundleOf(*executable);
        if (!bundle || !bundlesRead.insert(*bundle).second)
            continue;
        auto info = readPlistStrings(*bundle + "/Contents/Info.plist", { "CFBundleIdentifier" });
        if (!info)
            continue;
        auto identifier = info->find("CFBundleIdentifier");
        if (identifier != info->end() && !identifier->second.empty())
            identifiers.insert(identifier->second);
    }
    ::closedir(processes);
    return identifiers;
}

namespace {

// A process's own small files; capped, since a file system laid out like /proc may be anything.
constexpr std::size_t procFileMaxBytes = 64 * 1024;

std::string_view fileNameOf(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view folderOf(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    // Empty for a bare name or a path directly under "/", which `add` then skips. Example:
    // "/opt/app/run" gives "/opt/app".
    return slash == std::string_view::npos || slash == 0 ? std::string_view {} : path.substr(0, slash);
}

// Each key maps to every launcher ID that claims it; `std::less<>` lets lookups take a string_view
// without building a string.
struct LauncherIndex {
    std::map<std::string, std::set<std::string>, std::less<>> byPath;
    std::map<std::string, std::set<std::string>, std::less<>> byName;
    std::map<std::string, std::set<std::string>, std::less<>> byFolder;

    explicit LauncherIndex(const std::vector<AppLauncher>& launchers)
    {
        for (const AppLauncher& launcher : launchers) {
            for (const std::string& path : launcher.paths)
                byPath[path].insert(launcher.id);
            for (const std::string& name : launcher.names)
                byName[name].insert(launcher.id);
            for (const std::string& folder : launcher.folders)
                byFolder[folder].insert(launcher.id);
        }
    }

    static void add(const auto& map, std::string_view key, std::set<std::string>& into)
    {
        if (key.empty())
            return;
        if (auto found = map.find(key); found != map.end())
            into.insert(found->second.begin(), found->second.end());
    }

    // One program adds the launchers that match its exact path, its last component, or its
    // containing folder.
    void match(std::string_view program, std::set<std::string>& into) const
    {
        add(byPath, program, into);
        add(byName, fileNameOf(program), into);
        add(byFolder, folderOf(program), into);
    }
};

// The process's first two arguments: the program as started, and the script an interpreter runs.
std::vector<std::string> firstArguments(const std::string& processFolder)
{
    std::vector<std::string> arguments;
    auto text = readFile(processFolder + "/cmdline", nullptr, ReadLimits { procFileMaxBytes, false });
    if (!text)
        return arguments;
    std::size_t start = 0;
    // The file holds NUL-separated arguments. Example: "python3\0tool.py\0-v\0" gives ["python3",
    // "tool.py"]; a trailing NUL ends the loop without adding an empty argument.
    while (arguments.size() < 2 && start < text->size()) {
        std::size_t end = text->find('\0', start);
        if (end == std::string::npos)
            end = text->size();
        arguments.push_back(text->substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

std::optional<std::string> flatpakAppOf(const std::string& processFolder)
{
    // The process's own root: the sandbox's, where the record lies at its top.
    auto text = readKeyFile(processFolder + "/root/.flatpak-info");
    if (!text)
        return std::nullopt;
    auto group = keyFileGroup(*text, "Application");
    if (!group)
        return std::nullopt;
    auto name = group->find("name");
    if (name == group->end() || name->second.empty())
        return std::nullopt;
    return name->second;
}

} // namespace

std::optional<std::string> snapOfControlGroup(std::string_view cgroup)
{
    // Example: "0::/user.slice/snap.firefox.firefox-1.scope" gives "firefox". After each miss the
    // search resumes one past the last hit.
    for (std::size_t at = cgroup.find("snap."); at != std::string_view::npos; at = cgroup.find("snap.", at + 1)) {
        // Only where a path component begins: "/snap.NAME.APP…" (also "foo.snap." is no snap).
        if (at > 0 && cgroup[at - 1] != '/')
            continue;
        const std::size_t start = at + 5;
        const std::size_t dot = cgroup.find('.', start);
        // "snap.." has an empty name and is passed over.
        if (dot == std::string_view::npos || dot == start)
            continue;
        const std::string_view name = cgroup.substr(start, dot - start);
        // A "/" means the next dot lay in a later component, so this hit is no snap name.
        if (name.find('/') == std::string_view::npos)
            return std::string(name);
    }
    return std::nullopt;
}

std::set<std::string> runningLinuxApps(const std::string& proc, const std::vector<AppLauncher>& launchers)
{
    std::set<std::string> running;
    auto names = readEntryNames(proc);
    if (!names)
        return running;
    const LauncherIndex index(launchers);
    const uid_t user = ::geteuid();
    for (const std::string& name : *names) {
        if (!allDigits(name))
            continue;
        const std::string folder = proc + "/" + name;
        struct stat info {};
        // lstat does not follow a link, so only a real folder owned by this effective user counts.
        if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != user)
            continue;
        if (auto executable = executableOf(folder)) {
            std::string_view program = *executable;
            // The kernel adds this suffix to the link when the running binary was replaced or
            // removed; without stripping it, the path would match no launcher.
            if (program.ends_with(" (deleted)"))
                program.remove_suffix(std::string_view(" (deleted)").size());
            index.match(program, running);
        }
        // Arguments catch scripts run through an interpreter, whose executable is the interpreter
        // itself.
        for (const std::string& argument : firstArguments(folder))
            index.match(argument, running);
        if (auto cgroup = readFile(folder + "/cgroup", nullptr, ReadLimits { procFileMaxBytes, false }))
            if (auto snap = snapOfControlGroup(*cgroup))
                running.insert(*snap);
        if (auto flatpak = flatpakAppOf(folder))
            running.insert(*flatpak);
    }
    return running;
}

} // namespace Quandril::Platform
