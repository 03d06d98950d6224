#pragma once

// The cleaner's own steps, for Cleaning/ and the tests alone (CleanerActions.cpp, CleanerMoves.cpp,
// CleanerLinkMoves.cpp and CleanerInside.cpp): each returns one result and never throws.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "QuandrilCore/Cleaning/CleanRecords.h"
#include "QuandrilCore/Machine/FileOps.h"
#include "QuandrilCore/Machine/Mac.h"
#include "QuandrilCore/Scanning/PathGuard.h"
#include "QuandrilCore/Values/Model.h"

namespace Quandril::Cleaner {

// Safety checks in a fixed order, then the work of the finding's action kind.
CleanResult act(const Finding& finding, const ScanReport& report, const Mac& mac, const PathGuard& guardian,
                const CleanOptions& options);
// What the search for never-touch paths inside a folder met.
struct InsideSearch {
    std::optional<std::string> why;        // the reason of the first never-touch rule met
    std::optional<std::string> unexamined; // else the first folder whose entries couldn't all be examined

    friend bool operator==(const InsideSearch&, const InsideSearch&) = default;
};
// Searches the folder at `path` (CleanerInside.cpp). A part it can't open, list or look at is named
// in `unexamined` and the search goes on, so a rule met anywhere still gives its reason. Nothing is
// met when the path is no folder or the privacy fence blocks it. At most `limit` entries are looked
// at; past them the folder counts as holding none.
inline constexpr std::size_t insideLimit = 200000;
InsideSearch protectedInside(const std::string& path, const PathGuard& guardian, std::size_t limit = insideLimit);

// Copy to a drive's "Moved from Mac" folder (or the action's destination), verify, trash the original.
CleanResult moveToDrive(const Finding& finding, const ScanReport& report, const Mac& mac, const PathGuard& guardian,
                        const CleanOptions& options);
// Copy each item to the drive's "Sound Libraries" folder, verify, trash it, leave a link in its place.
CleanResult moveWithLinks(const Finding& finding, const ScanReport& report, const Mac& mac, const PathGuard& guardian,
                          const CleanOptions& options);
// Compare with the copy a drive already holds, byte for byte, then trash the Mac's copy.
CleanResult removeCopy(const Finding& finding, const std::string& keeping, const Mac& mac, const PathGuard& guardian,
                       const CleanOptions& options);

// The drive that moves go to: the first non-startup drive of the report named `moveTo` by name or path.
std::optional<DriveInfo> targetDrive(const ScanReport& report, const std::optional<std::string>& moveTo);

// The item's new path in the Trash, asking for the administrator password on the live machine when
// the plain move fails; nothing when neither works.
// `reserved` is told the Trash name before the item moves (FileOps::trash).
std::optional<std::string> trashOrAsk(const std::string& path, const Mac& mac, FileOps& files = FileOps::live(),
                                      const FileOps::Reserved& reserved = {});
// Whether a link at `at` pointing to `to` exists now, asking as above when the plain link fails.
bool linkOrAsk(const std::string& at, const std::string& to, const Mac& mac, FileOps& files = FileOps::live());

} // namespace Quandril::Cleaner
