#pragma once

// The History lines of parking one file: one on the disk before its checked copy takes its name on
// the drive, and so before the file leaves iCloud, naming the file and its parked copy; then the line
// that says what happened. Each parking is a run of its own ("token.1", "token.2"), so that a kill
// between the two leaves a begun parking the next cleanup settles against the disk. From before its
// first line to after its last, a parking holds its run's lock on History, so that no settling, in
// any process, takes it for one cut short.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "QuandrilCore/Cleaning/Cleaner.h"
#include "QuandrilCore/Cleaning/History/CleanerJournal.h"
#include "QuandrilCore/ICloud/ICloud.h"

namespace Quandril::ICloudSteps {

class ParkLines {
public:
    ParkLines(const CloudItem& item, const Mac& mac);

    // Notes, synced, that the file is about to park as `parking` says. When History can't take the
    // line, the answer says why and nothing may move.
    History::Appended begin(const Relocation& parking);
    // The line after the begun one: what the result moved, or that nothing did. A result that moved
    // something without a begun line (none does) is recorded on a line of its own.
    void close(CleanResult& result);

private:
    HistoryEntry line(std::uint64_t part) const;

    const Mac& mac_;
    HistoryEntry base_;
    std::string token_;
    std::optional<Relocation> begun_;
    CleanerJournal::RunLock underWay_;
};

// Held by a cleanup while it parks: settling leaves the begun parkings of a cleanup alive in this
// process be, and a cleanup waits for a settling under way to end.
std::mutex& parkingsUnderWay();

// The parked copies the entries in force name, by the iCloud path each was parked from, oldest
// first.
std::map<std::string, std::vector<std::string>> parkedCopies(const std::vector<HistoryEntry>& history);

} // namespace Quandril::ICloudSteps
