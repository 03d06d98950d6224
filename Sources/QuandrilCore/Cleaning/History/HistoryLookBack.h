#pragma once

// History read further back than the entries the newest ones need, for one question only: where a
// later line of a run goes when its run began before those entries. Only the lines that could name
// one of the runs are read as entries, so that a run spread over years of History costs one pass
// over its text and holds nothing of what lies between.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "QuandrilCore/Cleaning/CleanRecords.h"

namespace Quandril::History::LookBack {

using RunKey = std::pair<std::string, std::string>; // id, token

// The whole of [from, to) of the file, in `text` (its room kept from one call to the next) or
// returned; false or absent when it can't be read.
bool readRange(int fd, std::uint64_t from, std::uint64_t to, std::string& text);
std::optional<std::string> readRange(int fd, std::uint64_t from, std::uint64_t to);

// For each run of `pending` (with the time of its oldest waiting line, which lies at or after
// `before`), whether the nearest line before `before` that bears on it continues an entry of that
// time, which the waiting lines then join (true in `back`), or the run ended, began no entry
// before, or began there only with "begin" lines from its first on (false), as load() would take
// them. `before` is where a line begins. False when the file can't be read, the runs left
// undecided.
bool decide(int fd, std::uint64_t before, std::map<RunKey, TimePoint> pending, std::map<RunKey, bool>& back);

} // namespace Quandril::History::LookBack
