#pragma once

// Small pieces the cleaner's roads share: results that always carry the finding's id, title and
// bytes, path pieces, and one place where a file operation's failure becomes a sentence.

#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "QuandrilCore/Cleaning/Cleaner.h"
#include "QuandrilCore/Machine/FileOps.h"
#include "QuandrilCore/Platform/FileSystem/PathText.h"

namespace Quandril::CleanerSteps {

inline CleanResult outcome(const Finding& finding, CleanResult::Status status, std::string detail,
                           std::vector<Relocation> relocated = {})
{
    CleanResult result;
    result.id = finding.id;
    result.title = finding.title;
    result.status = status;
    result.detail = std::move(detail);
    result.bytes = finding.bytes;
    result.relocated = std::move(relocated);
    return result;
}

inline CleanResult refused(const Finding& finding, std::string detail)
{
    return outcome(finding, CleanResult::Status::refused, std::move(detail));
}

inline CleanResult wouldDo(const Finding& finding, std::string detail)
{
    return outcome(finding, CleanResult::Status::wouldDo, std::move(detail));
}

inline CleanResult failed(const Finding& finding, std::string detail, std::vector<Relocation> relocated = {})
{
    return outcome(finding, CleanResult::Status::failed, std::move(detail), std::move(relocated));
}

inline CleanResult done(const Finding& finding, std::string detail, std::vector<Relocation> relocated = {})
{
    return outcome(finding, CleanResult::Status::done, std::move(detail), std::move(relocated));
}

using Platform::lastComponent;
using Platform::parentOf;

// Something stands at the path, a dangling link included, and the privacy fence lets us see it.
// A fenced place counts as free; the no-replace operations still refuse to replace it.
bool occupied(const std::string& path);

// How one file operation ended: nothing when it worked, else the error in words and whether the
// failure was something standing in the way.
struct Failure {
    std::string description;
    bool inTheWay = false;
};

template <typename Operation>
std::optional<Failure> attempt(Operation&& operation)
{
    try {
        std::forward<Operation>(operation)();
        return std::nullopt;
    } catch (const std::system_error& error) {
        return Failure { describeFailure(error), error.code() == std::errc::file_exists };
    } catch (const std::exception& error) {
        return Failure { describeFailure(error), false };
    }
}

// Whether `copy` is a complete, byte-for-byte copy of `original`: same kind of item, every file
// read on both sides, none missing, extra or different. Heeds the stop in force (ECANCELED).
bool verifiedCopy(const std::string& original, const std::string& copy);

// The folders that making `folder` would add, innermost first: it and those on the way to it that
// don't exist yet.
std::vector<std::string> missingFolders(const std::string& folder);

// Takes back what making a folder added, once the work it was made for has failed: each folder of
// `made` (innermost first) that is still empty goes, until one holds something or can't go.
void removeEmptyFolders(FileOps& files, const std::vector<std::string>& made);

// What tells the folder at `path` (not followed if a link) from a namesake made after it: its
// device, its inode and, where the file system keeps it, its birth to the nanosecond, as text
// ("device:inode" or "device:inode:seconds.nanoseconds"); empty when it can't be looked at. An
// inode freed by removing the folder may be given to the next one made, so the birth is what
// proves it where there is one.
std::string folderIdentity(const std::string& path);
std::vector<std::string> folderIdentities(const std::vector<std::string>& folders);

// Whether the folder at `path` is the one `identity` was taken of: the same inode, born at the
// same moment where that was noted (a drive mounted again may get another device number), else on
// the same device. An empty identity proves nothing.
bool sameFolder(const std::string& path, const std::string& identity);

// removeEmptyFolders, for folders an earlier run made: each goes only while it is the very folder
// made then (`identities`, in the order of `made`); one that isn't stays, and so do those above.
void removeEmptyFoldersMadeAs(FileOps& files, const std::vector<std::string>& made,
                              const std::vector<std::string>& identities);

// Takes back the folders this run made once its work failed: by what each was when made
// (`identities`), or by name alone while making them failed part way (no identities yet).
inline void takeBackFolders(FileOps& files, const std::vector<std::string>& made,
                            const std::vector<std::string>& identities)
{
    if (identities.empty())
        removeEmptyFolders(files, made);
    else
        removeEmptyFoldersMadeAs(files, made, identities);
}

// The path with every link on the way resolved; the path itself when it can't be resolved.
std::string resolvedPath(const std::string& path);

// Throws std::system_error (ELOOP) when the path no longer leads to `expected` (a folder on the
// way, or the item, became a link since the checks). Called right before each change, so a swap
// made while earlier work ran (a long copy or comparison) is never followed.
void ensureLeadsTo(const std::string& path, const std::string& expected);
// The same for a path the checks found free of links.
inline void ensureDirect(const std::string& path)
{
    ensureLeadsTo(path, path);
}

// What one step on the item at `path` frees on the Mac, for History's line after it: the finding's
// bytes when it has that one path, else the item measured (only when History listens).
std::int64_t stepBytes(const Finding& finding, const std::string& path, const Mac& mac, const CleanOptions& options);

// The text History needs to write a finding's record, all of it valid UTF-8.
bool recordable(const Finding& finding);

using History::unrecordable;

// What follows a finding's caution when the user hasn't agreed to it.
inline constexpr const char* cautionWaits = " It waits until you've agreed to it, knowing that.";

} // namespace Quandril::CleanerSteps
