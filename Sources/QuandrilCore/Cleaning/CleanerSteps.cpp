// The pieces the cleaner's roads share (CleanerSteps.h): what stands at a path, whether a copy is
// whole, the folders a move makes and takes back, and a step's bytes for History.

#include "QuandrilCore/Cleaning/CleanerSteps.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "QuandrilCore/Machine/FileHelpers.h"
#include "QuandrilCore/Machine/PrivacyFence.h"
#include "QuandrilCore/Platform/Basics/Unicode.h"
#include "QuandrilCore/Platform/FileSystem/Files.h"
#include "QuandrilCore/Platform/Moves/Move.h"

namespace Quandril::CleanerSteps {

bool occupied(const std::string& path)
{
    return !PrivacyFence::shared().blocks(path) && Platform::nameTaken(path);
}

bool verifiedCopy(const std::string& original, const std::string& copy)
{
    // A link copied as a link has no contents to compare; anything else must be the same kind.
    if (isSymlink(original) || isSymlink(copy))
        return false;
    // Folder by folder through descriptors, so a tree deeper than a path can name still compares.
    // Drives that keep no modes show their own, so modes don't count here.
    try {
        return Platform::sameTree(original, copy, false);
    } catch (const std::system_error& error) {
        if (error.code() == std::errc::operation_canceled)
            throw;
        return false; // unreadable: the copy can't be shown complete
    }
}

std::vector<std::string> missingFolders(const std::string& folder)
{
    std::vector<std::string> missing;
    struct stat info {};
    for (std::string at = folder; at.size() > 1 && ::lstat(at.c_str(), &info) != 0 && errno == ENOENT;
         at = parentOf(at))
        missing.push_back(at);
    return missing;
}

namespace {

// Removes the folder while it is empty: false when it stays (it holds something, or can't go).
bool removedOrGone(FileOps& files, const std::string& folder)
{
    try {
        files.removeFolder(folder);
    } catch (const std::system_error& error) {
        // A folder that was never made leaves the ones above it to take back.
        return error.code() == std::errc::no_such_file_or_directory;
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

std::optional<struct statx> folderAt(const std::string& path)
{
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_BTIME, &info) != 0
        || !(info.stx_mask & STATX_TYPE) || !S_ISDIR(info.stx_mode) || !(info.stx_mask & STATX_INO))
        return std::nullopt;
    return info;
}

std::string deviceAndInode(const struct statx& info)
{
    return std::to_string(::makedev(info.stx_dev_major, info.stx_dev_minor)) + ":" + std::to_string(info.stx_ino);
}

std::string birthOf(const struct statx& info)
{
    if (!(info.stx_mask & STATX_BTIME))
        return {};
    char text[48];
    std::snprintf(text, sizeof text, "%lld.%09u", static_cast<long long>(info.stx_btime.tv_sec),
                  static_cast<unsigned>(info.stx_btime.tv_nsec));
    return text;
}

} // namespace

void removeEmptyFolders(FileOps& files, const std::vector<std::string>& made)
{
    for (const auto& folder : made)
        if (!removedOrGone(files, folder))
            return;
}

std::string folderIdentity(const std::string& path)
{
    const auto info = folderAt(path);
    if (!info)
        return {};
    const std::string birth = birthOf(*info);
    return deviceAndInode(*info) + (birth.empty() ? "" : ":" + birth);
}

std::vector<std::string> folderIdentities(const std::vector<std::string>& folders)
{
    std::vector<std::string> identities;
    for (const auto& folder : folders)
        identities.push_back(folderIdentity(folder));
    return identities;
}

bool sameFolder(const std::string& path, const std::string& identity)
{
    const auto info = folderAt(path);
    const auto device = identity.find(':');
    if (!info || device == std::string::npos)
        return false;
    const std::string now = deviceAndInode(*info);
    const std::string birth = birthOf(*info);
    // Noted with its birth, the inode and the birth decide: a drive mounted again may get another
    // device number.
    if (identity.find(':', device + 1) != std::string::npos)
        return !birth.empty() && identity.substr(device) == now.substr(now.find(':')) + ":" + birth;
    return identity == now;
}

void removeEmptyFoldersMadeAs(FileOps& files, const std::vector<std::string>& made,
                              const std::vector<std::string>& identities)
{
    for (std::size_t index = 0; index < made.size(); ++index) {
        const std::string& folder = made[index];
        if (!Platform::nameTaken(folder))
            continue;
        if (index >= identities.size() || !sameFolder(folder, identities[index]) || !removedOrGone(files, folder))
            return;
    }
}

std::string resolvedPath(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

void ensureLeadsTo(const std::string& path, const std::string& expected)
{
    if (resolvedPath(path) != expected)
        throw std::system_error(ELOOP, std::generic_category(),
                                "it is reached through a link now, so it was left alone");
}

std::int64_t stepBytes(const Finding& finding, const std::string& path, const Mac& mac, const CleanOptions& options)
{
    if (finding.paths.size() == 1 || !options.moved)
        return finding.paths.size() == 1 ? finding.bytes : 0;
    std::int64_t bytes = 0;
    for (const auto& [measured, usage] : mac.usageOf({ path }))
        bytes = usage.bytes;
    return bytes;
}

bool recordable(const Finding& finding)
{
    return Platform::allValidUTF8(
               { finding.id, finding.title, finding.duplicateOf.value_or(""), finding.action.destination.value_or("") })
        && std::all_of(finding.paths.begin(), finding.paths.end(), Platform::isValidUTF8);
}

} // namespace Quandril::CleanerSteps
