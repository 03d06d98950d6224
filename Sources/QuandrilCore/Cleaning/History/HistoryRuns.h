#pragma once

// The lines of one run of a clean-up, and how they read as one entry: each carries the run's token
// and its own number in it, so that load() and History::Reader agree on what belongs together,
// whichever way they read the file; and which entries the marker lines of Put Back undo.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuandrilCore/Cleaning/CleanRecords.h"
#include "QuandrilCore/Cleaning/History/RunToken.h"

namespace Quandril::History::Runs {

// The line's place in its run; absent on a line without one, on a marker line and on the line of
// a put-back stopped part way, none of which is ever merged with another.
std::optional<RunToken::Mark> markOf(const HistoryEntry& line);

// One line as both readers take it: its entry with `run` holding the run's key (see
// HistoryEntry::run), its place in its run, and whether it is a "begin" line.
struct Line {
    HistoryEntry entry;
    std::optional<RunToken::Mark> mark;
    bool begin = false;
};
// Absent when the text is not a readable entry.
std::optional<Line> read(std::string_view text);

// Whether a marker line ends the run `token` of its id: one with `putBack` ends that run alone,
// an older one every run of its id.
bool ends(const HistoryEntry& marker, std::string_view token);

// Adds a later line of the same run to its entry: its relocations after the entry's, its bytes to
// the entry's.
void fold(HistoryEntry& entry, const HistoryEntry& line);

// An entry as it was read, for markUndone: `marker` when its line is a marker line.
struct Resolving {
    HistoryEntry* entry = nullptr;
    bool marker = false;
};
// Sets `undone` on each entry a later line puts back, given every entry (marker lines among them)
// from the newest to the oldest: the entries of the run a marker with `putBack` names, and for each
// older marker the newest entry of its id still in force before it. The line of a put-back stopped
// part way takes the place of the entries of its run before it; an older one (without `putBack`)
// of the entry it went on from, as an older marker would. What an entry's state depends on lies
// after it, so a reader going backwards decides it as it goes.
void markUndone(const std::vector<Resolving>& newestFirst);

} // namespace Quandril::History::Runs
