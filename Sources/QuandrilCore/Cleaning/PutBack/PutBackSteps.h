#pragma once

// What Put Back (PutBack.cpp) needs beyond one move back: the folders Put Back itself made at
// old places, which a trashed folder may replace (see mergePlan), and the merge that does it; and
// what Put Back may move, as History's offers ask it of many entries (PutBackOffers.cpp).

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "QuandrilCore/Cleaning/Cleaner.h"
#include "QuandrilCore/Platform/Trash/Trash.h"

namespace Quandril::PutBackSteps {

// Cleaner::putBackSet of many entries, with what it looks up kept for the next: the Trash folders,
// and the drives (listed once an entry parked something, unless given). The items it gives are
// the entry's own.
class Places {
public:
    explicit Places(const Mac& mac, std::optional<std::vector<DriveInfo>> drives = std::nullopt);
    std::vector<const Relocation*> of(const HistoryEntry& entry);

private:
    const Mac& mac_;
    Platform::TrashPaths trashes_;
    std::optional<std::vector<DriveInfo>> drives_;
};

// What stands at the path, links not followed; nothing when nothing does or it can't be seen.
std::optional<struct stat> itemAt(const std::string& path);

// The old places of every item that Put Back returned for entries no longer in force.
std::set<std::string> returnedItems(const std::vector<HistoryEntry>& history, const Mac& mac);

struct MergePlan {
    std::vector<std::string> returned; // items other put-backs returned into the folder
    std::vector<std::string> folders;  // the folder and every folder inside it, outer ones first
};

// The folders that put-backs named on their "begin" lines as made by Put Back (`made`): those a
// move back made on the way to an old place, and those a merge was about to remove.
std::set<std::string> madeFolders(const History::Loaded& loaded);

// A folder at a folder's old place that holds at least one item another put-back returned, and
// nothing but such items in folders holding nothing else (or nothing at all), was made by Put Back
// for those items, as when an older clean-up's inner item came back while this newer clean-up's
// folder was in the Trash. So was one holding nothing but folders that History names as Put Back's
// (`made`), as a merge cut short after its items went into the trashed folder leaves it. Such a
// folder takes nothing from anyone when the trashed folder replaces it: the returned items go into
// the trashed folder at their own places, the emptied folders go, and the trashed folder comes back
// whole. Any other folder holding no returned item is no folder Put Back made but something new,
// such as a cache folder its app made again, and it stays; so does anything else in the way, and
// a clash inside.
std::optional<MergePlan> mergePlan(const Relocation& item, const std::set<std::string>& returned,
                                   const std::set<std::string>& made);

// Finds the folders Put Back made in old places. History is read for it only when a folder stands
// in an old place.
struct Merges {
    const History::Loaded& loaded;
    const Mac& mac;
    std::optional<std::set<std::string>> returned = std::nullopt;
    std::optional<std::set<std::string>> made = std::nullopt;

    std::optional<MergePlan> operator()(const Relocation& item);
};

// The "begin" line of a merge, on the disk before its first step: each returned item's move into
// the trashed folder, and the trashed folder's move back with the folders it replaces (`made`), so
// that a later Put Back knows them for its own and finishes a merge cut short.
HistoryEntry mergeLine(const HistoryEntry& entry, const Relocation& item, const MergePlan& plan);

// Moves the items of the plan into the trashed folder, removes the emptied folders and moves the
// trashed folder back. When a step fails, the items go back to where they were before the error
// is passed on, and the error says where any that couldn't are.
void mergeBack(FileOps& files, const Mac& mac, const Relocation& item, const MergePlan& plan);

// The items of `items` that a put-back of the entry at `index` of `loaded` named on a "begin" line
// (of the entry's run, after the entry) before it moved them.
std::vector<Relocation> begunItems(const History::Loaded& loaded, std::size_t index,
                                   const std::vector<Relocation>& items);

// The "begin" line for the item about to come back from where it lies to its old place, naming
// the folders the move back is to make on the way there (`made`).
HistoryEntry beginLine(const HistoryEntry& entry, const Relocation& item);

// The line a put-back writes when some of the entry stays away: what is still away in `relocated`,
// all that is back in `back` (the entry's own and `cameBack`, reversed), `lost` as given (absent
// when empty), of the entry's run.
HistoryEntry restLine(const HistoryEntry& entry, const std::vector<Relocation>& cameBack,
                      const std::vector<Relocation>& lost);
// Once the entry's items are back: the folders its moves made on a drive for their copies (`made`
// on its relocations) go, innermost first, each while it is empty and the very folder made then
// (`madeIdentities`); one that holds anything or is another, and every folder above it, stays. A
// line that noted no identities removes none. Only folders on the way to the relocation's own
// place count, and never those of a place in a Trash.
void removeMadeFolders(const HistoryEntry& entry, const Mac& mac, FileOps& files);

// Where a move by claim was cut short between its claim and its rename (Platform::isClaimFor), the
// claim it left: at the item's old place, when a put-back of the item `begun` and its move back was
// cut short; or at its Trash name, the item never having left its old place, as an older version
// settled a clean-up cut short there (History noted the claim for the item, made after the item
// last changed). Nothing when there is none.
std::optional<std::string> claimLeft(const Relocation& item, bool begun);
// Removes the claim at `path`, the empty file or folder Platform::isClaimFor found there.
void removeClaim(FileOps& files, const std::string& path);

// A folder that went to the Trash after an item it held must come back first: the item would
// otherwise make a new, empty folder in its place and the folder could never return. Unrelated
// items keep their order.
std::vector<Relocation> ancestorsFirst(std::vector<Relocation> items);

// Whether a move back of the item that was cut short after its copy came back left it half done:
// at its old place the item the line noted (as a copy keeps it; anything, when it noted nothing),
// and where it lay nothing but what that holds alike (all of it, or what a removal cut short left).
// Then what still lies where it lay is what Gorrin put there, and its going loses nothing.
bool halfDone(const Relocation& item);

} // namespace Quandril::PutBackSteps
