#pragma once

// The records of clean-ups that every layer passes around: what moved where (Relocation), what a
// clean-up of one finding came to (CleanResult), how one runs (CleanOptions), and one line of the
// history file (HistoryEntry), with their JSON forms.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuandrilCore/Machine/FileOps.h"
#include "QuandrilCore/Scanning/Scanner.h"
#include "QuandrilCore/Values/Json.h"
#include "QuandrilCore/Values/Model.h"

namespace Quandril {

// One item a clean-up moved or copied, so it can be put back or found again.
struct Relocation {
    std::string from;           // where it was: the place a put-back restores it to
    std::string to;             // where it, or a copy of it, is now
    std::optional<bool> link;   // true: a symbolic link to `to` was left at `from`
    std::optional<bool> parked; // true: `to` is a parked copy a put-back may move back
    // What the item in the Trash was when History noted it ("file", "folder", "link" or "other",
    // its own size, its modification time to the second), so that Put Back can tell it from
    // whatever another Trash client later put under the same name. Absent on older lines. A
    // folder's own size is no part of it (some file systems change it on a remount). The time is
    // kept in seconds: files may carry dates past the year 2262, which nanoseconds can't hold.
    std::optional<std::string> kind = std::nullopt;
    std::optional<std::int64_t> size = std::nullopt;
    std::optional<std::chrono::sys_seconds> modified = std::nullopt;
    // The Trash's record of it when History noted it: its DeletionDate= text as written (local
    // time without a zone) and when the record file was written ("seconds.nanoseconds"), so that
    // Put Back knows the very record again in any time zone. Absent on older lines.
    std::optional<std::string> deletionDate = std::nullopt;
    std::optional<std::string> recordWritten = std::nullopt;
    // The folders made for it, innermost first, none of which stood before: on the copy of a move to a
    // drive those its place needed, which Put Back removes once they are empty; on the "begin" line of
    // a put-back those it makes at the old place, or those Put Back made there that a merge is about
    // to remove (see PutBackSteps::mergePlan). Absent when none.
    std::optional<std::vector<std::string>> made = std::nullopt;
    // On the copy of a move to a drive: what each folder of `made` was when made, in the same order
    // (CleanerSteps::folderIdentity), so that Put Back removes only that very folder, never one the
    // user made since under its name. Absent on older lines, whose folders then stay.
    std::optional<std::vector<std::string>> madeIdentities = std::nullopt;
    // On the "begin" line of a copy to a drive, written once the copy is whole and checked under its
    // partial name and before it takes its final one: the copy's inode, which the rename keeps, so
    // that settling names that very copy, never one another run put under the name meanwhile.
    // Absent otherwise.
    std::optional<std::int64_t> inode = std::nullopt;

    friend bool operator==(const Relocation&, const Relocation&) = default;
};

struct CleanResult {
    enum class Status {
        done,
        wouldDo,
        refused,
        failed,
    };

    std::string id;
    std::string title;
    Status status = Status::refused;
    std::string detail;
    std::int64_t bytes = 0;
    std::vector<Relocation> relocated;
    // True when the change was made but its History line couldn't be written (the detail says
    // why): so Put Back can't undo a clean-up, and History still offers Put Back for what a
    // put-back brought back; absent otherwise.
    std::optional<bool> notInHistory = std::nullopt;
    // With `notInHistory`: how many of `relocated` History does name (the lines that were written
    // before one couldn't be), so that what Put Back can still bring back is told truly; absent
    // otherwise.
    std::optional<std::int64_t> inHistory = std::nullopt;

    friend bool operator==(const CleanResult&, const CleanResult&) = default;
};

std::string_view rawValue(CleanResult::Status status);
std::optional<CleanResult::Status> cleanStatusFromRaw(std::string_view raw);

// How one clean-up runs; built for each call, never stored, as ScanOptions is.
struct CleanOptions {
    bool dryRun = false;
    bool includeCautioned = false;
    bool permanentCaches = false;
    std::optional<std::string> moveTo {};
    bool linkMove = false;
    ScanOptions scan {};
    // The file operations to go through; the live ones when empty. Tests set their own.
    std::shared_ptr<FileOps> files {};
    // Asked before each finding and between the items of one (from the clean-up's own thread);
    // once it answers true the clean-up goes no further, and what it did so far is recorded.
    // Never asked when empty.
    std::function<bool()> stop {};
    // Told what moved so far (the list the result will hold) right after each step of a finding,
    // with that step's own bytes (what it frees on the Mac), so that History names what left its
    // place before the next step: Cleaner::clean sets it. Never told when empty.
    std::function<void(const std::vector<Relocation>&, std::int64_t bytes)> moved {};
    // Told of each step that moves, copies or removes right before it starts: the item and its
    // planned place (a Trash name already reserved, a copy's final path, a link; none for a removal
    // for good, which gives the item's bytes as its `size`), so that History names the step before
    // it happens. Cleaner::clean sets it. Never told when empty.
    std::function<void(const Relocation& planned)> beginning {};

    FileOps& fileOps() const { return files ? *files : FileOps::live(); }
    bool stopRequested() const { return stop && stop(); }
    void noteMoved(const std::vector<Relocation>& relocated, std::int64_t bytes = 0) const
    {
        if (moved)
            moved(relocated, bytes);
    }
    void noteBeginning(const Relocation& planned) const
    {
        if (beginning)
            beginning(planned);
    }
    // What tells the Trash to note the step once it has reserved the item's name.
    FileOps::Reserved trashNoting(const std::string& path) const
    {
        if (!beginning)
            return {};
        return [this, path](const std::string& destination) { noteBeginning({ path, destination, {}, {} }); };
    }
};

// One line of the history file.
struct HistoryEntry {
    TimePoint at {};
    std::string id;
    std::string title;
    Action::Kind action = Action::Kind::trash;
    std::int64_t bytes = 0;
    std::vector<Relocation> relocated;
    std::optional<bool> undone; // true on the marker line a put-back writes, and when loaded before one
    // On the line a put-back writes when it is stopped part way, or leaves `lost` items behind: what
    // came back (each from where it lay to its old place), while `relocated` keeps only what is
    // still away, so that this line is
    // the one a later Put Back (of any version) brings the rest back from. Absent otherwise.
    std::optional<std::vector<Relocation>> back = std::nullopt;
    // On each line of a clean-up: the run's own token and the line's number in it ("token.2"), so
    // that the lines of one run read as one entry, and a reader going backwards knows where the
    // entry begins. On entries as loaded: the run's key, the token alone, or for a line written
    // without `run` (by an older version) "old:" and a digest of the line's own text, the same
    // whichever reader read it. Put Back of an entry is Put Back of its run.
    std::optional<std::string> run = std::nullopt;
    // On a line written around one step of a clean-up, never on an entry as loaded:
    // - "begin": written and on the disk before a step that moves, copies or removes; `relocated`
    //   names the item and its planned place (a Trash name already reserved; a copy's final path,
    //   once the copy is whole and checked under its partial name, with its `inode`; none, `to`
    //   empty, for a removal for good, with the bytes the item takes as its `size`),
    //   `bytes` 0. The line after the step (no `step`) names what happened, with that step's bytes;
    //   for removals, any later line of the run ends the ones begun before it.
    // - "settled": written when settling a step begun and never finished (a clean-up killed, or the
    //   power cut) found that it didn't happen: nothing stands at the planned place, the item is
    //   where it was. It names the same item and place as its "begin" line.
    // Neither names anything that moved: readers drop their relocations and bytes.
    std::optional<std::string> step = std::nullopt;
    // On the lines a put-back writes (its marker, the line of a put-back stopped part way, and the
    // "begin" of each item it moves back): the run key of the entry it puts back, so that a marker
    // undoes that run alone. A marker without it (an older version's) undoes the newest entry of
    // its id in force before it; so does an older line of a put-back stopped part way, which takes
    // that entry's place.
    std::optional<std::string> putBack = std::nullopt;
    // On the line a put-back writes when it stops part way, or when it finds items of `relocated`
    // that can never come back (gone from the Trash or the parking folder, another Trash client's
    // item under the name, changed since): those items, so that History offers Put Back only for
    // what it can still do. Absent otherwise.
    std::optional<std::vector<Relocation>> lost = std::nullopt;
    // On each line of a clean-up whose run marker couldn't be made (History's folder takes no new
    // file): settling finds its run's lines by this key in History, the run's lock on History
    // telling whether it still lives. Absent otherwise.
    std::optional<bool> markerless = std::nullopt;

    bool isUndone() const { return undone.value_or(false); }

    friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

// JSON forms (History.cpp); keys are the field names, `link`, `parked`, `kind`, `size`, `modified`,
// `deletionDate`, `recordWritten`, `made`, `madeIdentities`, `inode`, `undone`, `back`, `lost`, `run`, `step`,
// `putBack` and `markerless` only when present.
Json::Value toJson(CleanResult::Status status);
Json::Value toJson(const Relocation& relocation);
Json::Value toJson(const CleanResult& result);
Json::Value toJson(const HistoryEntry& entry);
void decode(const Json::Value& value, CleanResult::Status& out);
void decode(const Json::Value& value, Relocation& out);
void decode(const Json::Value& value, CleanResult& out);
void decode(const Json::Value& value, HistoryEntry& out);

} // namespace Quandril
