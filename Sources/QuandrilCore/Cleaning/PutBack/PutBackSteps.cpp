// The folders Put Back made at old places, and the merge that puts a trashed folder back over one.

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "QuandrilCore/Cleaning/CleanerSteps.h"
#include "QuandrilCore/Cleaning/PutBack/PutBackSteps.h"
#include "QuandrilCore/Machine/PrivacyFence.h"
#include "QuandrilCore/Platform/FileSystem/Files.h"
#include "QuandrilCore/Platform/FileSystem/PathText.h"
#include "QuandrilCore/Platform/Moves/Move.h"

namespace Quandril::PutBackSteps {

namespace {

// A folder Put Back made holds a few items; one holding more than this is not taken for one.
constexpr std::size_t mergeLimit = 10000;

// Whether `returned`, inside the folder at the item's old place, has a free place inside the
// trashed folder: the folders on the way there real folders or missing, the place itself free.
bool freeInsideTrashed(const Relocation& item, const std::string& returned)
{
    // The walk follows the returned item's path below the old place, one component at a time,
    // under the trashed folder. For example, with item.from "/a/F", item.to "/T/F" and returned
    // "/a/F/x/y", it looks at "/T/F/x" and then at "/T/F/y" below it. `returned` must lie strictly
    // below item.from.
    std::string at = item.to;
    const std::string rest = returned.substr(item.from.size() + 1);
    for (std::size_t start = 0; start <= rest.size();) {
        auto slash = rest.find('/', start);
        if (slash == std::string::npos)
            slash = rest.size();
        at += "/" + rest.substr(start, slash - start);
        // lstat is used, so a link on the way is not taken for a folder and ends the walk with
        // false.
        const auto info = itemAt(at);
        // The first missing component leaves the rest free, since mergeBack creates the parent
        // folders inside the trashed folder before its move.
        if (!info)
            return true;
        // The returned item's own place is taken, or a non-folder blocks the way: either is a
        // clash.
        if (slash == rest.size() || !S_ISDIR(info->st_mode))
            return false;
        start = slash + 1;
    }
    return false;
}

// Whether every entry of the tree at `part` is in the tree at `whole`, of the same kind, link text and
// bytes: `part` is `whole`, or what a removal of a copy of it left.
bool inside(const std::string& part, const std::string& whole, std::size_t& looked)
{
    // `looked` counts entries across the whole recursion, so a tree of more than a million entries
    // is never taken as contained.
    const auto a = itemAt(part), b = itemAt(whole);
    if (!a || !b || (a->st_mode & S_IFMT) != (b->st_mode & S_IFMT) || ++looked > 1'000'000)
        return false;
    // A non-folder counts only when it is a distinct item (another device or inode) and
    // Platform::sameTree finds `whole` and `part` alike.
    if (!S_ISDIR(a->st_mode))
        return (a->st_dev != b->st_dev || a->st_ino != b->st_ino) && Platform::sameTree(whole, part, false);
    // Only the names in `part` are checked, so `whole` may hold more; that is what lets a copy
    // whose removal was cut short still count.
    const auto names = Platform::readEntryNames(part);
    if (!names)
        return false;
    for (const auto& name : *names)
        if (!inside(part + "/" + name, whole + "/" + name, looked))
            return false;
    return true;
}

} // namespace

// A begin line reverses its item (see beginLine), so a match swaps from and to. Only lines written
// after the entry, with the entry's id and with putBack equal to its run, count. An item named on
// several such lines appears once for each.
std::vector<Relocation> begunItems(const History::Loaded& loaded, std::size_t index,
                                   const std::vector<Relocation>& items)
{
    const HistoryEntry& entry = loaded.entries.at(index);
    std::vector<Relocation> begun;
    for (const auto& step : loaded.begun) {
        if (step.after <= index || step.line.id != entry.id || step.line.putBack != entry.run)
            continue;
        for (const auto& moving : step.line.relocated)
            for (const auto& item : items)
                if (item.to == moving.from && item.from == moving.to)
                    begun.push_back(item);
    }
    return begun;
}

HistoryEntry beginLine(const HistoryEntry& entry, const Relocation& item)
{
    // The one relocation runs from where the item lies now to its old place, with the time cut to
    // whole seconds.
    HistoryEntry line {
        std::chrono::time_point_cast<std::chrono::seconds>(Clock::now()),  entry.id,    entry.title, entry.action, 0,
        { Relocation { item.to, item.from, std::nullopt, std::nullopt } }, std::nullopt
    };
    line.step = "begin";
    // Setting putBack to the entry's run is what lets begunItems and madeFolders find this line
    // again.
    line.putBack = entry.run;
    // The folders that are missing on the way to the old place are noted only when there are any.
    if (auto made = CleanerSteps::missingFolders(Platform::parentOf(item.from)); !made.empty())
        line.relocated.front().made = std::move(made);
    return line;
}

HistoryEntry restLine(const HistoryEntry& entry, const std::vector<Relocation>& cameBack,
                      const std::vector<Relocation>& lost)
{
    // Run and step are cleared so the rest line is neither a run nor a begin line, and putBack
    // ties it to the run.
    HistoryEntry rest = entry;
    rest.at = std::chrono::time_point_cast<std::chrono::seconds>(Clock::now());
    rest.putBack = entry.run;
    rest.run.reset();
    rest.step.reset();
    rest.relocated.clear();
    // Anything already back stays there. Each item found in `cameBack` (by full equality) is added
    // reversed, and the others stay in `relocated`.
    rest.back = entry.back.value_or(std::vector<Relocation> {});
    for (const auto& relocation : entry.relocated) {
        if (std::find(cameBack.begin(), cameBack.end(), relocation) != cameBack.end())
            rest.back->push_back(Relocation { relocation.to, relocation.from, std::nullopt, std::nullopt });
        else
            rest.relocated.push_back(relocation);
    }
    rest.lost = lost.empty() ? std::nullopt : std::optional(lost);
    return rest;
}

HistoryEntry mergeLine(const HistoryEntry& entry, const Relocation& item, const MergePlan& plan)
{
    HistoryEntry line = beginLine(entry, item);
    // This replaces what beginLine noted. plan.folders lists outer folders first, so `made` lists
    // inner folders first.
    line.relocated.front().made = std::vector<std::string>(plan.folders.rbegin(), plan.folders.rend());
    // Each returned item is noted at its place inside the trashed folder: "/a/F/x" with from
    // "/a/F" and to "/T/F" goes to "/T/F/x".
    for (const auto& path : plan.returned)
        line.relocated.push_back({ path, item.to + path.substr(item.from.size()), std::nullopt, std::nullopt });
    return line;
}

std::set<std::string> madeFolders(const History::Loaded& loaded)
{
    // The union takes in only begin lines that belong to a put-back (putBack is set).
    std::set<std::string> folders;
    for (const auto& step : loaded.begun)
        if (step.line.putBack)
            for (const auto& relocation : step.line.relocated)
                if (relocation.made)
                    folders.insert(relocation.made->begin(), relocation.made->end());
    return folders;
}

void removeMadeFolders(const HistoryEntry& entry, const Mac& mac, FileOps& files)
{
    for (const auto& relocation : entry.relocated) {
        // A line that noted no identities names its folders alone, and a name is no proof: the
        // user may have removed the folder and made one of their own there since. Those stay.
        if (!relocation.made || !relocation.madeIdentities
            || relocation.madeIdentities->size() != relocation.made->size() || Cleaner::isInTrash(relocation.to, mac))
            continue;
        std::vector<std::string> made, identities;
        // `made` and the identities are filtered by the same index, so the pairs stay matched. A
        // folder counts only when the relocation's place lies below it and the privacy fence does
        // not block it.
        for (std::size_t index = 0; index < relocation.made->size(); ++index) {
            const std::string& folder = (*relocation.made)[index];
            if (Platform::below(relocation.to, folder) && !PrivacyFence::shared().blocks(folder)) {
                made.push_back(folder);
                identities.push_back((*relocation.madeIdentities)[index]);
            }
        }
        CleanerSteps::removeEmptyFoldersMadeAs(files, made, identities);
    }
}

std::vector<Relocation> ancestorsFirst(std::vector<Relocation> items)
{
    std::vector<Relocation> ordered;
    ordered.reserve(items.size());
    for (auto& item : items) {
        // Each item goes in before the first placed item lying below it, or last. [/a/F/x, /a/F]
        // becomes [/a/F, /a/F/x], while unrelated items keep their order.
        const auto inside = std::find_if(ordered.begin(), ordered.end(), [&](const Relocation& earlier) {
            return Platform::below(earlier.from, item.from);
        });
        ordered.insert(inside, std::move(item));
    }
    return ordered;
}

std::optional<std::string> claimLeft(const Relocation& item, bool begun)
{
    // A place behind the privacy fence is never reported as a claim.
    if (PrivacyFence::shared().blocks(item.from) || PrivacyFence::shared().blocks(item.to))
        return std::nullopt;
    if (begun && Platform::isClaimFor(item.from, item.to))
        return item.from;
    // Without a noted kind and modification time, a claim at the Trash name cannot be dated, so it
    // is not reported.
    if (!item.kind || !item.modified || !Platform::isClaimFor(item.to, item.from))
        return std::nullopt;
    // A claim is made after its item last changed; an empty item that really went, with something
    // new at its old place since, is older than that.
    const auto noted = itemAt(item.to), original = itemAt(item.from);
    // Both are whole seconds. With a noted time of 1000 and an old place modified at 990, the
    // claim at item.to is reported; at 1010 it is not.
    if (noted && original && Cleaner::sameIdentity(item, *noted)
        && item.modified->time_since_epoch().count() >= original->st_mtim.tv_sec)
        return item.to;
    return std::nullopt;
}

void removeClaim(FileOps& files, const std::string& path)
{
    // A missing path, or anything that is not a folder, goes through remove, and its result is
    // ignored.
    const auto claim = itemAt(path);
    if (claim && S_ISDIR(claim->st_mode))
        files.removeFolder(path);
    else
        (void)files.remove(path);
}

bool halfDone(const Relocation& item)
{
    // A link at the old place never counts, and whatever is there must match the noted identity.
    const auto place = itemAt(item.from);
    if (!place || S_ISLNK(place->st_mode) || !Cleaner::sameIdentity(item, *place))
        return false;
    std::size_t looked = 0;
    try {
        return inside(item.to, item.from, looked);
    } catch (const std::system_error& error) {
        // A cancellation still ends the put-back, while any other file system error only means the
        // move was not half done.
        if (error.code() == std::errc::operation_canceled)
            throw;
        return false;
    }
}

std::optional<struct stat> itemAt(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return std::nullopt;
    return info;
}

std::set<std::string> returnedItems(const std::vector<HistoryEntry>& history, const Mac& mac)
{
    std::set<std::string> paths;
    for (const auto& entry : history) {
        // An entry that is still in force, or that has any path failing untrustedPath, adds
        // nothing.
        if (!entry.isUndone() || Cleaner::untrustedPath(entry, mac))
            continue;
        for (const auto& item : Cleaner::putBackSet(entry, mac))
            paths.insert(item.from);
    }
    return paths;
}

std::optional<MergePlan> mergePlan(const Relocation& item, const std::set<std::string>& returned,
                                   const std::set<std::string>& made)
{
    // lstat is used, so both places must be real folders rather than links to folders.
    const auto place = itemAt(item.from), trashed = itemAt(item.to);
    if (!place || !trashed || !S_ISDIR(place->st_mode) || !S_ISDIR(trashed->st_mode))
        return std::nullopt;
    MergePlan plan;
    std::vector<std::string> pending { item.from };
    std::size_t looked = 0;
    // The walk is depth-first from the old place. Each folder is added before its children, which
    // keeps plan.folders outer-first.
    while (!pending.empty()) {
        const std::string folder = std::move(pending.back());
        pending.pop_back();
        const auto names = Platform::readEntryNames(folder);
        if (!names)
            return std::nullopt;
        plan.folders.push_back(folder);
        for (const auto& name : *names) {
            // The limit counts entries across the whole tree, not per folder.
            if (++looked > mergeLimit)
                return std::nullopt;
            const std::string path = folder + "/" + name;
            // A returned item is not descended into. Its place inside the trashed folder must be
            // free, or there is no plan.
            if (returned.count(path)) {
                if (!freeInsideTrashed(item, path))
                    return std::nullopt;
                plan.returned.push_back(path);
                continue;
            }
            const auto info = itemAt(path);
            // Any file, link or unreadable entry that was not returned blocks the merge.
            if (!info || !S_ISDIR(info->st_mode))
                return std::nullopt;
            pending.push_back(path);
        }
    }
    const auto putBacks = [&](const std::string& folder) { return made.count(folder) != 0; };
    // With no returned items, every folder, the old place included, must be one History names as
    // Put Back's. An empty folder the user made therefore stays.
    if (plan.returned.empty() && !std::all_of(plan.folders.begin(), plan.folders.end(), putBacks))
        return std::nullopt;
    return plan;
}

std::optional<MergePlan> Merges::operator()(const Relocation& item)
{
    // Both sets are worked out at most once for each Merges, on the first folder that stands in an
    // old place.
    if (!returned)
        returned = returnedItems(loaded.entries, mac);
    if (!made)
        made = madeFolders(loaded);
    return mergePlan(item, *returned, *made);
}

void mergeBack(FileOps& files, const Mac& mac, const Relocation& item, const MergePlan& plan)
{
    // `moved` records each finished move so that a failure can undo the moves in reverse.
    std::vector<std::pair<std::string, std::string>> moved; // (old place, place inside the trashed folder)
    try {
        for (const auto& path : plan.returned) {
            const std::string inside = item.to + path.substr(item.from.size());
            files.createFolder(Platform::parentOf(inside));
            files.moveNoReplace(path, inside);
            moved.emplace_back(path, inside);
        }
        // Walking the outer-first list backwards removes each folder after the ones inside it.
        for (auto folder = plan.folders.rbegin(); folder != plan.folders.rend(); ++folder)
            files.removeFolder(*folder);
        // The trashed folder comes back only after every folder at its old place has been removed.
        files.moveNoReplace(item.to, item.from);
    } catch (const std::system_error& error) {
        // Only a std::system_error starts the undo. The folders are made again outer-first so each
        // has its parent, and failures are ignored because a later move back reports its own.
        std::string stranded;
        for (const auto& folder : plan.folders) {
            try {
                files.createFolder(folder);
            } catch (const std::exception&) {
            }
        }
        for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
            try {
                files.moveNoReplace(it->second, it->first);
            } catch (const std::exception&) {
                stranded += "; " + mac.display(it->first) + " is in the Trash at " + mac.display(it->second);
            }
        }
        if (stranded.empty())
            throw;
        // The original code is kept and the error text is extended with where each stranded item
        // lies.
        throw std::system_error(error.code(), std::string(error.what()) + stranded);
    }
}

} // namespace Quandril::PutBackSteps
