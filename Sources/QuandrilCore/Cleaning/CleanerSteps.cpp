// The pieces the cleaner's roads share (CleanerSteps.h): what stands at a path, whether a copy is
// whole, the folders a move makes and takes back, and a step's bytes for History.

#include "QuandrilCore/Cleaning/CleanerSteps.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <system_error>

#include <sys/stat.h>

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

void removeEmptyFolders(FileOps& files, const std::vector<std::string>& made)
{
    for (const auto& folder : made) {
        try {
            files.removeFolder(folder);
        } catch (const std::system_error& error) {
            // A folder that was never made leaves the ones above it to take back.
            if (error.code() != std::errc::no_such_file_or_directory)
                return;
        } catch (const std::exception&) {
            return;
        }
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
