#pragma once

// Desktop entries (.desktop files) and the other key files of the desktop written alike: groups in
// brackets, then "key=value" lines. Read without waiting and within a cap, whatever stands at the
// path; what doesn't read as one gives nothing.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Quandril::Platform {

// Larger than any entry a desktop ships; a bigger file is no entry of ours to read.
inline constexpr std::size_t keyFileMaxBytes = 64 * 1024;

// The keys of one application's entry that say which app it is and what it runs. Localized keys
// (Name[de]) are left out: the untranslated name is the one folders and packages are named after.
struct DesktopEntry {
    std::string type;           // "Application", "Link", "Directory"
    std::string name;           // Name
    std::string exec;           // Exec, string escapes undone, field codes kept
    std::string tryExec;        // TryExec
    std::string startupWMClass; // StartupWMClass
    bool noDisplay = false;     // installed, only not shown in menus
    bool hidden = false;        // the entry was deleted: as if it weren't there

    friend bool operator==(const DesktopEntry&, const DesktopEntry&) = default;
};

// Every group of a key file, by name, with its key/value pairs; absent when the text isn't a key
// file (no group before its first key, a NUL byte, invalid UTF-8). Of a group or a key given twice
// the first counts; keys with a locale ("Name[fr]") are kept under their whole text.
using KeyFileGroups = std::map<std::string, std::map<std::string, std::string>>;
std::optional<KeyFileGroups> keyFileGroups(std::string_view text);

// The key/value pairs of the group `group` of a key file; absent when the text holds no such group
// or isn't a key file (no group before its first key, a NUL byte, invalid UTF-8). Of a key given
// twice the first counts; keys with a locale ("Name[fr]") are kept under their whole text.
std::optional<std::map<std::string, std::string>> keyFileGroup(std::string_view text, std::string_view group);

// The [Desktop Entry] group of a desktop entry; absent when there is none, or it has no Name or Type.
std::optional<DesktopEntry> parseDesktopEntry(std::string_view text);

// Reads the regular file at `path` (a link is followed: the desktop's own exports are links), at
// most keyFileMaxBytes; a pipe, a device or a folder in its place gives nothing, without waiting.
std::optional<std::string> readKeyFile(const std::string& path);
std::optional<DesktopEntry> readDesktopEntry(const std::string& path);

// The words of an Exec value as the desktop splits them: blanks separate, double quotes group, and
// inside quotes a backslash keeps the next character. Absent for a value that doesn't split (an
// unclosed quote).
std::optional<std::vector<std::string>> execArguments(std::string_view exec);

// The program an Exec value runs: its first word; absent when there is none or it doesn't split.
std::optional<std::string> execProgram(std::string_view exec);

} // namespace Quandril::Platform
