// Settling one step a clean-up began and never finished, against what is on the disk now.

#include "QuandrilCore/Cleaning/History/CleanerJournal.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include <sys/stat.h>

#include "QuandrilCore/Cleaning/CleanerSteps.h"
#include "QuandrilCore/Machine/FileHelpers.h"
#include "QuandrilCore/Platform/Basics/Saturating.h"
#include "QuandrilCore/Platform/FileSystem/Files.h"
#include "QuandrilCore/Platform/FileSystem/PathText.h"
#include "QuandrilCore/Platform/Moves/Move.h"
#include "QuandrilCore/Platform/Trash/Trash.h"

namespace Quandril::CleanerJournal {

namespace {

std::optional<struct stat> itemAt(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return std::nullopt;
    return info;
}

// Whether the file or link `original` is the same as `copy`: the same kind, and the same bytes or
// link text.
bool sameFile(const std::string& original, const struct stat& info, const std::string& copy)
{
    const auto other = itemAt(copy);
    if (!other || (info.st_mode & S_IFMT) != (other->st_mode & S_IFMT))
        return false;
    if (S_ISLNK(info.st_mode)) {
        const auto text = Platform::linkText(original);
        return text && text == Platform::linkText(copy);
    }
    return S_ISREG(info.st_mode) && info.st_size == other->st_size && CleanerSteps::verifiedCopy(original, copy);
}

// What stands of an original whose whole copy is at `copy`: each file identical to its copy goes,
// then each folder left empty. A file changed or added since the copy was made stays, and so do
// the folders that hold one. True when nothing of the original is left.
bool finishRemoval(const std::string& original, const std::string& copy, FileOps& files)
{
    const auto info = itemAt(original);
    if (!info)
        return true;
    if (S_ISDIR(info->st_mode)) {
        const auto other = itemAt(copy);
        if (!other || !S_ISDIR(other->st_mode))
            return false;
        bool empty = true;
        for (const auto& name : Platform::readEntryNames(original).value_or(std::vector<std::string> { "?" }))
            empty = finishRemoval(original + "/" + name, copy + "/" + name, files) && empty;
        return empty && !CleanerSteps::attempt([&] { files.removeFolder(original); });
    }
    if (!sameFile(original, *info, copy))
        return false;
    return !CleanerSteps::attempt([&] { files.remove(original); });
}

// On the live machine the Trash's record of the item must name the item's place: anything else
// under that name is another Trash client's, or an item of ours that went back meanwhile.
bool recordNames(const std::string& trashed, const std::string& origin, const Mac& mac)
{
    if (mac.isFake())
        return true;
    const auto reading = Platform::readTrashRecord(trashed);
    return reading.record && reading.record->origin == origin;
}

// What a move by claim ended before its rename left at the step's place: an empty claim, the item
// still where it was (Platform::isClaimFor). The move never happened, and the claim goes, so that
// it is never taken for the item nor stands in a later move's way.
bool claimLeft(const Relocation& planned, FileOps& files)
{
    if (!Platform::isClaimFor(planned.to, planned.from))
        return false;
    const auto claim = itemAt(planned.to);
    (void)CleanerSteps::attempt([&] {
        if (claim && S_ISDIR(claim->st_mode))
            files.removeFolder(planned.to);
        else
            (void)files.remove(planned.to);
    });
    return true;
}

Found trashedItem(const Relocation& planned, const Mac& mac, FileOps& files)
{
    if (!itemAt(planned.to)) {
        // The record was written and the item never came: the record goes, so no Trash client
        // lists what isn't there.
        if (!mac.isFake())
            Platform::removeTrashRecord(planned.to, planned.from);
        return {};
    }
    if (!recordNames(planned.to, planned.from, mac))
        return {};
    if (claimLeft(planned, files)) {
        if (!mac.isFake())
            Platform::removeTrashRecord(planned.to, planned.from);
        return {};
    }
    // A move across mounts killed while the original was being removed: its copy in the Trash is
    // whole (it got its name only once checked), so what remains of the original goes where it is
    // the same as the copy. Whatever differs stays where it is.
    if (itemAt(planned.from))
        (void)finishRemoval(planned.from, planned.to, files);
    std::int64_t bytes = 0;
    for (const auto& [path, usage] : mac.usageOf({ planned.to }))
        bytes = usage.bytes;
    return { Relocation { planned.from, planned.to, std::nullopt, std::nullopt }, bytes };
}

} // namespace

std::int64_t removedSince(const std::vector<Relocation>& removing, const Mac& mac)
{
    std::int64_t gone = 0;
    for (const auto& removal : removing) {
        std::int64_t left = 0;
        if (itemAt(removal.from))
            for (const auto& [path, usage] : mac.usageOf({ removal.from }))
                left = usage.bytes;
        // An item that grew meanwhile lost nothing to the removal that can be told.
        gone = Saturating::add(gone, std::max<std::int64_t>(0, Saturating::subtract(removal.size.value_or(0), left)));
    }
    return gone;
}

Found settleStep(const Relocation& planned, const Mac& mac, FileOps& files)
{
    try {
        if (planned.link.value_or(false)) {
            if (isSymlink(planned.from) && Platform::linkText(planned.from) == planned.to)
                return { planned, 0 };
            return {};
        }
        if (Cleaner::isInTrash(planned.to, mac))
            return trashedItem(planned, mac, files);
        // A copy gets its final name only once whole and checked; it is named when it is the very
        // copy the step named (another run may have put one of its own under the name) and still
        // matches its original.
        const auto copy = itemAt(planned.to);
        const bool own = copy && planned.inode && static_cast<std::int64_t>(copy->st_ino) == *planned.inode;
        if (!copy || (!own && claimLeft(planned, files)))
            return {};
        if ((own || !planned.inode) && itemAt(planned.from) && CleanerSteps::verifiedCopy(planned.from, planned.to))
            return { Relocation { planned.from, planned.to, std::nullopt, std::nullopt }, 0 };
        return {};
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace Quandril::CleanerJournal
