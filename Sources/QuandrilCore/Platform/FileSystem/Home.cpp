#include "QuandrilCore/Platform/FileSystem/Home.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "QuandrilCore/Platform/FileSystem/Files.h"
#include "QuandrilCore/Platform/FileSystem/PathText.h"

namespace Quandril::Platform {

namespace {

std::string fromUserDatabase()
{
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 4096);
    for (;;) {
        struct passwd entry {};
        struct passwd* found = nullptr;
        int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || !found || !found->pw_dir)
            return {};
        return found->pw_dir;
    }
}

// Root keeps another user's $HOME under `sudo -E` or `su -m`: anything written there would be
// root's and lock that user out of their own Trash and history. A folder others may write, such
// as /tmp, lets them make the Trash and history before us and read or plant what goes there.
// Only a folder that is ours alone is home.
bool isOwnFolder(const char* path)
{
    struct stat info {};
    return ::stat(path, &info) == 0 && S_ISDIR(info.st_mode) && whyNotOnlyOurs(info).empty();
}

// $HOME is how a user or a test points programs at another home; the user database answers only
// when $HOME names no folder of ours.
std::string fromEnvironment()
{
    const char* variable = std::getenv("HOME");
    if (!variable || variable[0] != '/' || !isOwnFolder(variable))
        return {};
    return variable;
}

constexpr std::size_t userDirsBytes = 64 * 1024;
constexpr std::size_t userDirsLine = 4096;

// One line of user-dirs.dirs: KEY="$HOME/…" or KEY="/…", blanks allowed around the "=", a backslash
// taking the next character as it is. Anything else names nothing.
std::optional<std::string> userDirsValue(std::string_view line, std::string_view key)
{
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos || line.substr(start, key.size()) != key)
        return std::nullopt;
    line.remove_prefix(start + key.size());
    line.remove_prefix(std::min(line.size(), line.find_first_not_of(" \t")));
    if (!line.starts_with('='))
        return std::nullopt;
    line.remove_prefix(1);
    line.remove_prefix(std::min(line.size(), line.find_first_not_of(" \t")));
    if (!line.starts_with('"'))
        return std::nullopt;
    line.remove_prefix(1);
    std::string value;
    if (line.starts_with("$HOME")) {
        value = "~";
        line.remove_prefix(5);
        if (!line.empty() && line.front() != '/' && line.front() != '"')
            return std::nullopt; // $HOMEX: another variable
    } else if (!line.starts_with('/')) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"') {
            if (value.size() > 1 && value.ends_with('/'))
                value.pop_back();
            return value;
        }
        if (line[i] == '\\' && i + 1 < line.size())
            ++i;
        value += line[i];
    }
    return std::nullopt; // no closing quote
}

} // namespace

std::string homeFolder()
{
    std::string home = fromEnvironment();
    if (home.empty())
        home = fromUserDatabase();
    if (home.empty())
        return "/";
    char resolved[PATH_MAX];
    if (::realpath(home.c_str(), resolved))
        return resolved;
    return lexicallyNormal(home);
}

bool mayUseUserFolder(const std::string& path)
{
    if (::geteuid() != 0)
        return true;
    // Past a missing folder, a ".." may lead anywhere: the folders above it vouch for nothing.
    if (hasParentName(path))
        return false;
    for (std::string at = path;; at = parentOf(at)) {
        struct stat info {};
        if (::lstat(at.c_str(), &info) == 0)
            return info.st_uid == 0;
        if (at == "/" || at.empty())
            return true;
    }
}

std::optional<std::string> userDirsEntry(const std::string& file, std::string_view key)
{
    std::optional<std::string> named;
    const bool read = eachLine(
        file, userDirsLine,
        [&](std::string_view line) {
            if (auto value = userDirsValue(line, key))
                named = std::move(value);
        },
        nullptr, ReadLimits { .maxBytes = userDirsBytes });
    return read ? named : std::nullopt;
}

} // namespace Quandril::Platform
