#pragma once

// A clean-up's journal in History: before each step that moves or copies, a "begin" line on the
// disk names the item and its planned place; after it, a line names what happened with that step's
// bytes. A run marker beside History, locked while the clean-up lives, lets the next use of History
// or the Trash find the steps a kill or a power cut left unfinished without reading all of History,
// and settle each against what it finds on the disk.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "QuandrilCore/Cleaning/Cleaner.h"

namespace Quandril::CleanerJournal {

// What settling one step found on the disk: the relocation that happened (nothing when it didn't),
// and the bytes it freed on the Mac.
struct Found {
    std::optional<Relocation> relocation;
    std::int64_t bytes = 0;
};

// Looks at the disk for the step `planned` names: an item in the Trash under its reserved name is
// trashed (an original that stands too, its whole copy being in the Trash, loses each of its files
// that is identical to the copy's, and only those); a copy under its final name is made when it is
// whole and matches the original; a link is made when it points to its copy. A Trash record the
// step reserved for an item that never arrived goes.
Found settleStep(const Relocation& planned, const Mac& mac, FileOps& files);

// Settles every step begun and never finished by a clean-up whose run no live process holds any
// more: appends the line saying what was found for each, then lets the run's marker go. Cheap when
// no clean-up was cut short: one look at History's folder.
void settle(const Mac& mac, FileOps& files = FileOps::live());

// The lines of one finding's clean-up, written as it goes, all with one `at` and the run's token
// ("token.part"), so that History reads them as one entry.
class Journal {
public:
    Journal(const Finding& finding, const Mac& mac, FileOps& files);
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Before the finding's first step: the run's marker, on the disk before this returns.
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

    const Mac& mac_;
    FileOps& files_;
    HistoryEntry base_;
    std::string token_;
    int marker_ = -1; // the run marker, locked while the run lives
    std::string markerName_;
    std::size_t noted_ = 0;
    std::uint64_t lines_ = 0;
    std::int64_t notedBytes_ = 0;
    std::int64_t recorded_ = 0;
    std::vector<Relocation> open_; // begun and not noted yet
    std::optional<std::string> failure_;
};

} // namespace Quandril::CleanerJournal
