#pragma once

// A clean-up's journal in History: before each step that moves, copies or removes, a "begin" line
// on the disk names the item and its planned place; after it, a line names what happened with that
// step's bytes. A run marker beside History, locked while the clean-up lives, lets the next use of
// History or the Trash find the steps a kill or a power cut left unfinished without reading all of
// History, and settle each against what it finds on the disk. A run also holds a lock on History's
// own file (RunLock), so that one whose marker couldn't be made is still known alive or dead.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QuandrilCore/Cleaning/CleanRecords.h"
#include "QuandrilCore/Machine/Mac.h"
#include "QuandrilCore/Platform/FileSystem/AtPath.h"

namespace Quandril::CleanerJournal {

// A run's proof of life that needs no new file: a lock on one byte of History's own file, at an
// offset the run's token names, far past any length History reaches (a lock may lie beyond a
// file's end). It belongs to the open file, so it goes with the process however that ends, and
// every other open of History, in this process or another, meets it. Clean-up runs and iCloud
// parkings hold one while under way.
class RunLock {
public:
    RunLock() = default;
    // The run's own, taken before its first line is written; empty when History isn't there yet
    // or keeps no locks.
    static RunLock hold(const Mac& mac, std::string_view token);
    // A settler's, taken only when no live run of `token` holds it, and held while that run is
    // settled so that no other settler settles it too; empty when the run lives or it can't be told.
    static RunLock take(const Mac& mac, std::string_view token);

    explicit operator bool() const { return bool(fd_); }

private:
    explicit RunLock(Platform::Descriptor fd)
        : fd_(std::move(fd))
    {
    }
    Platform::Descriptor fd_;
};

// What settling one step found on the disk: the relocation that happened (nothing when it didn't),
// and the bytes it freed on the Mac.
struct Found {
    std::optional<Relocation> relocation;
    std::int64_t bytes = 0;
};

// Looks at the disk for the step `planned` names: an item in the Trash under its reserved name is
// trashed (an original that stands too, its whole copy being in the Trash, loses each of its files
// that is identical to the copy's, and only those); a copy under its final name is made when it is
// the copy the step named (its inode) and matches the original; a link is made when it points to its
// copy. A Trash record the step reserved for an item that never arrived goes, and so does the claim a
// move by claim left at the step's place (Platform::isClaimFor), its item still where it was.
Found settleStep(const Relocation& planned, const Mac& mac, FileOps& files);

// Settling's own (JournalRuns.cpp): the lines of each run History names as having had no marker,
// by token, that this process hasn't seen settled, after looking through what History gained since
// its last look; and forgetting one once it is settled.
std::map<std::string, std::string, std::less<>> markerlessRuns(const Mac& mac);
void forgetMarkerless(const Mac& mac, const std::string& token);

// What the removals for good `removing` (each with the bytes its item took as its `size`) took from
// the disk since: those bytes less what their items take now (JournalSettle.cpp).
std::int64_t removedSince(const std::vector<Relocation>& removing, const Mac& mac);

// Settles every step begun and never finished by a clean-up whose run no live process holds any
// more: appends the line saying what was found for each, then lets the run's marker go. A removal
// for good is settled as what left the disk: the bytes its items took then less those they take
// now. Cheap when no clean-up was cut short: one look at History's folder, and a look through the
// part of History this process hasn't looked through yet for runs that had no marker.
void settle(const Mac& mac, FileOps& files = FileOps::live());

// The lines of one finding's clean-up, written as it goes, all with one `at` and the run's token
// ("token.part"), so that History reads them as one entry.
class Journal {
public:
    Journal(const Finding& finding, const Mac& mac, FileOps& files);
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Before the finding's first step: the run's marker, on the disk before this returns, and its
    // lock on History.
    void start();
    // Before a step: its "begin" line, on the disk before this returns.
    void begin(const Relocation& planned);
    // After a step: what moved so far (the relocations not noted yet go on the line), with the
    // step's own bytes.
    void note(const std::vector<Relocation>& relocated, std::int64_t bytes);
    // Once the finding is done: a step begun and never noted is settled against the disk, the rest
    // of the result goes on a last line when worth recording, and the run's marker goes.
    void finish(CleanResult& result, bool worthRecording);

private:
    HistoryEntry lineOf(const std::vector<Relocation>& relocated, std::int64_t bytes);
    void write(const HistoryEntry& line, bool noted);
    void settleOwn(CleanResult& result);

    void endRemovals();

    const Mac& mac_;
    FileOps& files_;
    HistoryEntry base_;
    std::string token_;
    bool markerTried_ = false;
    std::string markerName_;
    RunLock alive_;
    // The run marker, locked while the run lives; a run left without its end leaves it, for the next
    // use to settle the run. Declared after alive_, so that it closes first.
    Platform::Descriptor marker_;
    std::size_t noted_ = 0;
    std::uint64_t lines_ = 0;
    std::int64_t notedBytes_ = 0;
    std::int64_t recorded_ = 0;
    std::vector<Relocation> open_;     // begun and not noted yet
    std::vector<Relocation> removing_; // removals begun and named by no later line yet
    std::optional<std::string> failure_;
};

} // namespace Quandril::CleanerJournal
