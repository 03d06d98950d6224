/*
 * Shared pieces of the cleaner's moves to a drive: the sentences both moves say, the checked copy
 * into place, and the handling of partial copies that killed moves left. copyIntoPlace holds a
 * lock on a partial name beside the target, copies and verifies under that name, tells `naming`
 * the step, renames without replacing, then syncs the new name; each failure after the lock goes
 * through discarding, which removes the partial copy or records where it stays. KeptPartials
 * gathers, across its reclaim calls, the partial copies a mounted drive keeps, and told appends
 * one sentence about them to a result.
 */
#include "QuandrilCore/Cleaning/MoveSteps.h"

#include <string>
#include <system_error>
#include <utility>

#include <sys/stat.h>

#include "QuandrilCore/Cleaning/CleanerSteps.h"
#include "QuandrilCore/Cleaning/DriveMove.h"
#include "QuandrilCore/Platform/Basics/Saturating.h"
#include "QuandrilCore/Platform/FileSystem/AtPath.h"
#include "QuandrilCore/Platform/FileSystem/Files.h"
#include "QuandrilCore/Platform/Moves/PartialCopy.h"
#include "QuandrilCore/Platform/Moves/Sync.h"
#include "QuandrilCore/Platform/Work/Stop.h"

namespace Quandril::MoveSteps {

using namespace CleanerSteps;

std::string noRoom(const DriveInfo& drive)
{
    return drive.name + " doesn't have room for it plus a margin.";
}

std::string alreadyThere(const Mac& mac, const std::string& place)
{
    return mac.display(place) + " already exists; compare the two before anything moves.";
}

std::string gone(const DriveInfo& drive)
{
    return DriveMove::notMounted(drive) + ", so nothing was moved.";
}

std::optional<std::string> strayCopy(FileOps& files, const DriveInfo& drive, const std::string& place, const Mac& mac,
                                     const std::string& stays)
{
    // Nothing to say while the place still lies on the drive or holds nothing; otherwise the stray
    // copy on the startup drive is removed, and a failed removal names where it stays.
    if (DriveMove::stillOn(drive, place, mac) || !occupied(place))
        return std::nullopt;
    if (auto failure = attempt([&] { files.remove(place); }))
        return DriveMove::notMounted(drive) + ", so " + stays + " The copy made meanwhile stays at "
            + mac.display(place) + ": " + failure->description;
    return DriveMove::notMounted(drive) + ", so " + stays;
}

namespace {

// Removes our own partial copy, read-only folders and all; when it can't all go (it keeps its lock
// file then, so the next move there reclaims it) the trouble says where it stays, and whether a
// drive mounted inside it is why.
CopyTrouble discarding(CopyTrouble trouble, const Platform::HeldPartial& held, const std::string& partial)
{
    // Nothing at the partial name means there is nothing to discard, and the trouble is returned
    // unchanged.
    if (!occupied(partial))
        return trouble;
    const Platform::TreeRemoval removal = held.discard();
    // Whatever removal couldn't take keeps the partial copy in place: the trouble names it, and
    // says a mount is why when mounts remain inside.
    if (!removal.gone()) {
        trouble.left = partial;
        trouble.mounted = !removal.mountsLeft.empty();
    }
    return trouble;
}

// Where a path that may not exist yet leads: its nearest existing folder with every link resolved,
// then the rest as written.
std::string resolvedPlace(const std::string& path)
{
    std::string existing = path, rest;
    struct stat info {};
    // Climbs with lstat until a path exists, e.g. "/new/a" with only "/" existing gives existing
    // "/" and rest "/new/a".
    while (existing != "/" && ::lstat(existing.c_str(), &info) != 0) {
        rest = "/" + lastComponent(existing) + rest;
        existing = parentOf(existing);
    }
    const std::string resolved = resolvedPath(existing);
    // A resolved "/" would otherwise join as "//new/a", so the rest stands alone.
    return resolved == "/" && !rest.empty() ? rest : resolved + rest;
}

} // namespace

std::optional<CopyTrouble> copyIntoPlace(FileOps& files, const std::string& item, const std::string& place,
                                         const std::function<bool()>& stop,
                                         const std::function<void(const Relocation&)>& naming)
{
    using Kind = CopyTrouble::Kind;
    // Held until the copy has its own name or is gone, so no reclaim takes it meanwhile.
    std::optional<Platform::HeldPartial> held;
    // Taking the lock may fail before anything is copied, so there is nothing to discard.
    if (auto failure = attempt([&] { held.emplace(place); }))
        return CopyTrouble { Kind::unfinished, failure->description, std::nullopt };
    const std::string partial = parentOf(place) + "/" + held->name();
    bool stopped = false;
    // Runs a step with the stop in force and notes whether its error was a cancellation, then
    // rethrows so attempt reports it.
    const auto heeding = [&](auto&& step) {
        return attempt([&] {
            const Platform::StopInForce inForce(stop);
            try {
                step();
            } catch (const std::system_error& error) {
                stopped = error.code() == std::errc::operation_canceled;
                throw;
            }
        });
    };
    if (auto failure = heeding([&] { files.copy(item, partial); })) {
        if (failure->inTheWay) {
            // What stands at the partial name isn't ours: the hold is given up and nothing is
            // removed.
            held->disown();
            return CopyTrouble { Kind::inTheWay, failure->description, std::nullopt };
        }
        return discarding({ stopped ? Kind::stopped : Kind::unfinished, failure->description, std::nullopt }, *held,
                          partial);
    }
    bool same = false;
    // A check that throws and one that finds a difference both discard; only a cancelled check
    // reports stopped, otherwise it reports differs with no description.
    if (heeding([&] { same = verifiedCopy(item, partial); }) || !same)
        return discarding({ stopped ? Kind::stopped : Kind::differs, {}, std::nullopt }, *held, partial);
    if (naming) {
        Relocation step { item, place, std::nullopt, std::nullopt };
        // The copy's inode comes from the partial name; when lstat fails the step goes without
        // one.
        struct stat copy {};
        if (::lstat(partial.c_str(), &copy) == 0)
            step.inode = static_cast<std::int64_t>(copy.st_ino);
        naming(step);
    }
    // A place taken since the check reports taken; any other failure reports unfinished.
    if (auto failure = attempt([&] { files.moveNoReplace(partial, place); }))
        return discarding({ failure->inTheWay ? Kind::taken : Kind::unfinished, failure->description, std::nullopt },
                          *held, partial);
    // The copy itself went to the disk as it was made; its own name must too before the original
    // goes. A disk that won't take it gets our copy back.
    if (auto failure = attempt([&] { Platform::syncNames(Platform::openFolder(parentOf(place)).get(), place); })) {
        CopyTrouble trouble { Kind::unfinished, failure->description, std::nullopt };
        // When the copy at its final name can't be removed either, the trouble says it is left
        // there.
        if (attempt([&] { files.remove(place); }))
            trouble.left = place;
        return trouble;
    }
    return std::nullopt;
}

CleanResult stoppedBeforeAnything(const Finding& finding)
{
    CleanResult result = refused(finding, "Stopped before anything moved; nothing was touched.");
    result.bytes = 0;
    return result;
}

std::int64_t KeptPartials::reclaim(const std::string& folder, bool remove)
{
    auto reclaimed = Platform::reclaimPartials(folder, remove);
    // Names accumulate across calls, so one KeptPartials can cover several folders.
    for (auto& name : reclaimed.heldByMounts)
        paths_.push_back(folder + "/" + name);
    return reclaimed.freed;
}

CleanResult KeptPartials::told(CleanResult result, const Mac& mac) const
{
    if (paths_.empty())
        return result;
    // A detail not ending in a full stop gets one before the sentence is appended.
    if (!result.detail.empty() && result.detail.back() != '.')
        result.detail += '.';
    // One kept copy is named alone; more are named by the first plus a count, e.g. three give "and
    // 2 more".
    if (paths_.size() == 1)
        result.detail += " A partial copy Gorrin left at " + mac.display(paths_.front())
            + " earlier stays: another drive is mounted in it.";
    else
        result.detail += " Partial copies Gorrin left at " + mac.display(paths_.front()) + " and "
            + std::to_string(paths_.size() - 1) + " more earlier stay: other drives are mounted in them.";
    return result;
}

DriveInfo reclaimingPartials(DriveInfo drive, const std::string& folder, const CleanOptions& options,
                             KeptPartials& kept)
{
    // In a dry run `remove` is false, so the copies only count; the bytes they take are added to
    // the free space with saturation.
    drive.freeBytes = Saturating::add(drive.freeBytes, kept.reclaim(folder, !options.dryRun));
    return drive;
}

std::string partialLeft(const Mac& mac, const CopyTrouble& trouble)
{
    if (!trouble.left)
        return {};
    return ", and the partial copy is at " + mac.display(*trouble.left)
        + (trouble.mounted ? ": another drive is mounted in it" : "");
}

std::optional<std::string> copiedIntoItself(const Mac& mac, const std::string& item, const std::string& place)
{
    // Both the paths as written and their resolved forms are checked, so a link on either path
    // can't hide the nesting.
    if (!Platform::below(place, item) && !Platform::below(resolvedPlace(place), resolvedPath(item)))
        return std::nullopt;
    return "It can't be copied into itself: " + mac.display(place) + " lies inside " + mac.display(item) + ".";
}

bool namedCopy(const std::vector<HistoryEntry>& history, const std::string& item, const std::string& place)
{
    for (const auto& entry : history)
        for (const auto& relocation : entry.relocated)
            if (relocation.from == item && relocation.to == place && !relocation.link && !relocation.parked)
                return verifiedCopy(item, place);
    return false;
}

} // namespace Quandril::MoveSteps
