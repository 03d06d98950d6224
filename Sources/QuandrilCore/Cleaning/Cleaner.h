#pragma once

// Carrying out and undoing clean-ups, and the history file that records them (the records they
// pass around are in CleanRecords.h).
//
// A clean-up never throws: every request yields a CleanResult whose status says whether it was
// done, would be done (dry run), was refused by a safety rule (nothing touched) or failed, with one
// sentence for the user and the list of what moved. Every change to files goes through a FileOps.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include "QuandrilCore/Cleaning/CleanRecords.h"
#include "QuandrilCore/Machine/FileOps.h"
#include "QuandrilCore/Machine/Mac.h"
#include "QuandrilCore/Rules/Catalog.h"
#include "QuandrilCore/Values/Model.h"

namespace Quandril {

// The append-only history file (History.cpp), "~/Library/Application Support/Quandril/history.jsonl".
namespace History {

inline constexpr std::string_view displayPath = "~/Library/Application Support/Quandril/history.jsonl";

// The real path of the history file on the machine.
std::string path(const Mac& mac);

// Whether every text of the entry is valid UTF-8, so the line reads back exactly as written.
bool isRecordable(const HistoryEntry& entry);

// The sentence for a change refused because History couldn't record it.
inline constexpr std::string_view unrecordable
    = "Its name or path isn't valid UTF-8 text, so History couldn't record the change; rename it and scan again.";

// One compact JSON line without its line feed, every "/" written as "\/"; absent when the entry
// is not recordable, or its line wouldn't read back.
std::optional<std::string> encodeLine(const HistoryEntry& entry);
// One line (with or without its line feed); absent when it is not a readable entry.
std::optional<HistoryEntry> decodeLine(std::string_view line);

// What became of a line: written whole, or why not, as the end of a sentence for the user ("the
// disk is full").
struct Appended {
    std::string whyNot; // empty when the whole line was written

    explicit operator bool() const { return whyNot.empty(); }
};

// Appends one line. Never truncates or replaces the file; an entry that is not recordable is not
// written. Callers may ignore the answer.
Appended append(const HistoryEntry& entry, const Mac& mac);

// Appends the line of a change that was made. When it can't be written, the result says so and
// why (`notInHistory`, and a sentence added to its detail); its status stays, as the change stands.
void record(const HistoryEntry& entry, CleanResult& result, const Mac& mac);

// Every readable line in file order (oldest first), each entry a later marker line puts back marked
// undone: a marker with `putBack` the entries of that run of its id, an older marker the newest
// entry of its id in force before it. The lines of one run (same id, `at` and run token, no marker
// line of that run between) are one entry, at the place of its first line: relocations in file
// order, bytes summed. "begin" lines are no entries (see Loaded::begun). A damaged line is
// skipped; the others still load.
std::vector<HistoryEntry> load(const Mac& mac);

// What load found, and, when the file is there but gives no entries (another user's, one that can't
// be read, or something other than a file), why not, as the end of a sentence for the user.
// A line naming a step before it happened (`step` "begin"), and how many entries came before it.
struct BegunStep {
    std::size_t after = 0;
    HistoryEntry line;

    friend bool operator==(const BegunStep&, const BegunStep&) = default;
};
struct Loaded {
    std::vector<HistoryEntry> entries;
    std::string whyNot;
    std::vector<BegunStep> begun {}; // in file order
};
Loaded read(const Mac& mac);
// The same for the text of a history file.
std::vector<HistoryEntry> parse(std::string_view text);
// With the "begin" lines too.
Loaded parseAll(std::string_view text);

// Whether Put Back has anything to bring back for the entry: it is in force, every path of it is
// plain, and something of it went to a Trash of `mac`'s user or was parked (Cleaner::putBackSet)
// that may still come back: not `lost`, and not gone from a Trash or parking folder that is still
// there (as emptying the Trash leaves it) while nothing stands at its old place either. An entry
// without relocations never does.
bool offersPutBack(const HistoryEntry& entry, const Mac& mac);
// The same for each of many entries, index for index, with the Trash folders and the drives looked
// up once for all of them.
std::vector<bool> offersPutBack(const std::vector<HistoryEntry>& entries, const Mac& mac);

// Whether a line could be added now, asked without adding one: empty when it could; otherwise why
// not, as the end of a sentence for the user (the disk is full, a read-only disk, no permission,
// something other than the user's own file). Never waits on what stands at the name (a named pipe)
// and never follows a link; a file or folder it needs but lacks counts as one append would make.
// A disk with no block free is full only when the file's last block has no room for a line either.
std::string whyNoLineFits(const Mac& mac);

} // namespace History

namespace Cleaner {

// The one entry point for acting on findings (Cleaner.cpp): scans afresh, acts on each id that the
// fresh scan still reports, records every action that changed something, and returns one result
// per id in request order.
std::vector<CleanResult> clean(const std::vector<std::string>& ids, const Mac& mac, const Catalog& catalog,
                               const CleanOptions& options);

// Put Back (PutBack.cpp): returns the items of the entry of `run` (a loaded entry's `run`), or
// without one of the newest entry in force for `id`, to where they were, then appends a marker line
// for that run alone. Each item's move is named in History before it happens; an item found both
// back at its old place and still where it lay, the two alike, after a put-back was cut short in
// between, is finished (what lay in the Trash or parked goes). Never replaces anything it finds in an item's old place.
// An item already back at its old place (the very item the line noted, its Trash name empty), as a put-back that was
// cut short leaves it, is skipped. `stop` is asked before anything changes and between items (from Put Back's own
// thread); once it answers true Put Back goes no further, and a line noting what came back and what is still away is
// appended. So is it when a move across drives is stopped part way (ECANCELED, its partial copy gone). Never asked when
// empty.
CleanResult undo(const std::string& id, const Mac& mac, bool dryRun, FileOps& files = FileOps::live(),
                 const std::function<bool()>& stop = {}, const std::optional<std::string>& run = std::nullopt);

// Moves with administrator rights, never replacing nor moving into anything at `to`: true only when
// afterwards the item is at `to` and nothing is left at `from`. Runs through `files.runAsAdmin`,
// which the live operations refuse on a fake machine.
bool adminMoveNoReplace(const std::string& from, const std::string& to, const Mac& mac,
                        FileOps& files = FileOps::live());

// The folder at the top of a drive that the iCloud cleanup parks items in (ICloud::parkedFolder):
// Put Back brings them back from there, so the cleaner knows its name.
inline constexpr std::string_view iCloudParkedFolder = "Removed from iCloud";

// The relocations of the entry that Put Back moves back: those inside a Trash of `mac`'s user
// (isInTrash) and the parked ones inside a drive's parking folder ("Moved from Mac" or "Removed
// from iCloud" at the top of a drive other than the startup one). Only relocations whose paths are
// plain (see untrustedPath) are among them.
std::vector<Relocation> putBackSet(const HistoryEntry& entry, const Mac& mac);
// The relocation with what now lies at its `to` noted (kind, size but for a folder, modification
// time, and on the live machine the Trash's record of it), when that is inside a Trash of `mac`'s
// user (History notes it on every line it writes); else unchanged.
Relocation withIdentity(Relocation relocation, const Mac& mac);
// Whether the item described by `info` is the one the relocation noted; true when it noted nothing.
// A folder's own size doesn't count.
bool sameIdentity(const Relocation& relocation, const struct stat& info);
// Why the item of `relocation`, one of the put-back set of a line written at `at`, can't come back
// from where it lies, as the sentence for the user: it isn't there, another Trash client's item
// holds its Trash name, it changed since Gorrin put it there, the Trash's record of it can't be read
// or trusted, or the Trash or drive it went to isn't where it was. Nothing when it can come back.
// `forGood`, when given, is set to whether it never can: it isn't there while its drive is, another
// Trash client's item holds its name, or it changed.
std::optional<std::string> notThere(const Relocation& relocation, TimePoint at, const Mac& mac,
                                    bool* forGood = nullptr);
// After the item of `relocation` moved from its Trash name back to its old place: when what
// arrived isn't the item that was checked (`checked`, as it lay in the Trash right before), another
// Trash client swapped its own item in meanwhile; that one goes back to the Trash name, and the
// sentence for the user says what happened. Nothing when the right item came back.
std::optional<std::string> movedAnother(const Relocation& relocation, const struct stat& checked, FileOps& files,
                                        const Mac& mac);
// Why nothing of the line can come back, when something of it went to a Trash that isn't where it
// was (a drive mounted elsewhere now, a Trash that is no longer the user's); nothing otherwise.
std::optional<std::string> trashGone(const HistoryEntry& entry, const Mac& mac);

// A path inside a Trash of `mac`'s user: on a fake machine its ~/.Trash, on the live machine one of
// the user's real Trash folders (Platform::isTrashPath); a folder that merely looks like a Trash
// doesn't count. The path is taken as written: lexically normal, as putBackSet requires.
bool isInTrash(std::string_view path, const Mac& mac);
// The first path of the entry's relocations that Put Back must not act on: one that is not
// absolute or not lexically normal (holding "..", "." or "//", as a line changed by hand may), or
// that lies outside a fake machine. Nothing when every path is plain.
std::optional<std::string> untrustedPath(const HistoryEntry& entry, const Mac& mac);

} // namespace Cleaner

} // namespace Quandril
