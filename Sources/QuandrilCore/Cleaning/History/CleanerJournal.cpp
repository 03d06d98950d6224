// A clean-up's journal: the lines before and after each step, the run marker beside History that
// is locked while the run lives, and settling the runs whose marker no live process holds.

#include "QuandrilCore/Cleaning/History/CleanerJournal.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "QuandrilCore/Cleaning/Cleaner.h"
#include "QuandrilCore/Cleaning/History/HistoryRuns.h"
#include "QuandrilCore/Cleaning/History/RunToken.h"
#include "QuandrilCore/Platform/Basics/Saturating.h"
#include "QuandrilCore/Platform/FileSystem/AtPath.h"
#include "QuandrilCore/Platform/FileSystem/Files.h"
#include "QuandrilCore/Platform/FileSystem/PathText.h"
#include "QuandrilCore/Platform/Moves/PartialCopy.h"
#include "QuandrilCore/Platform/Trash/Trash.h"

namespace Quandril::CleanerJournal {

namespace {

constexpr std::string_view markerPrefix = "history-run-";
constexpr std::string_view freshSuffix = ".new";
// A run's lines are a few hundred bytes each; more than this after a marker is no run of ours.
constexpr std::uint64_t largestRun = 256ull << 20;

std::string historyFolder(const Mac& mac)
{
    return Platform::parentOf(History::path(mac));
}

// The marker's name holds History's length when the run began: an empty file takes no block, so a
// History whose disk has a line's room left still gets its lines.
std::string markerPath(const Mac& mac, const std::string& token, std::uint64_t length)
{
    return historyFolder(mac) + "/" + std::string(markerPrefix) + token + "-" + std::to_string(length);
}

bool sameStep(const Relocation& a, const Relocation& b)
{
    return a.from == b.from && a.to == b.to && a.link.value_or(false) == b.link.value_or(false);
}

std::string notInHistory(const std::string& whyNot)
{
    return "It isn't in History, so Put Back can't undo it: " + whyNot + ".";
}

// The marker of a run, named with History's length when the run began (markerPath), so that
// settling reads only what came after. Made under a name of its own and locked before it gets its
// name, so that no one settles it before its run holds it; on the disk, name and all, before the
// run's first step. None when it can't be made: the run goes on, settled only by its own end.
Platform::Descriptor makeMarker(const Mac& mac, const std::string& token, std::string& name)
{
    std::error_code ignored;
    std::filesystem::create_directories(historyFolder(mac), ignored);
    struct stat info {};
    std::uint64_t length = 0;
    if (::lstat(History::path(mac).c_str(), &info) == 0 && S_ISREG(info.st_mode))
        length = static_cast<std::uint64_t>(info.st_size);
    name = markerPath(mac, token, length);
    const std::string fresh = name + std::string(freshSuffix);
    Platform::Descriptor fd(::open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd)
        return {};
    const bool made = ::flock(fd.get(), LOCK_EX) == 0 && ::fdatasync(fd.get()) == 0
        && ::rename(fresh.c_str(), name.c_str()) == 0;
    if (!made) {
        ::unlink(fresh.c_str());
        return {};
    }
    const Platform::Descriptor folder(::open(historyFolder(mac).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder)
        (void)::fsync(folder.get());
    return fd;
}

// The text of History from `offset` on; empty when it can't be read.
std::string historyFrom(const Mac& mac, std::uint64_t offset)
{
    const Platform::Descriptor fd(
        ::open(History::path(mac).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    const auto size = static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));
    if (offset >= size || size - offset > largestRun)
        return {};
    std::string text(size - offset, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t count = ::pread(fd.get(), text.data() + got, text.size() - got, off_t(offset + got));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        got += std::size_t(count);
    }
    text.resize(got);
    return text;
}

// What History holds of one run: its first line's fields, its last part, the steps begun and
// those a later line names, and the removals for good begun after its last line of another kind.
struct RunLines {
    std::optional<HistoryEntry> base;
    std::uint64_t lastPart = 0;
    std::vector<Relocation> begun;
    std::vector<Relocation> ended;
    std::vector<Relocation> removing;
};

RunLines linesOfRun(std::string_view text, const std::string& token)
{
    RunLines run;
    for (std::size_t start = 0; start < text.size();) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        auto line = History::decodeLine(text.substr(start, end - start));
        start = end + 1;
        const auto mark = line ? History::Runs::markOf(*line) : std::nullopt;
        if (!mark || mark->token != token)
            continue;
        run.lastPart = std::max(run.lastPart, mark->part);
        const bool begin = line->step == "begin";
        if (!begin)
            run.removing.clear();
        for (const auto& relocation : line->relocated)
            (!begin ? run.ended : relocation.to.empty() ? run.removing : run.begun).push_back(relocation);
        if (!run.base)
            run.base = std::move(*line);
    }
    return run;
}

bool superseded(const Relocation& earlier, const Relocation& later)
{
    return !earlier.link && !later.link && earlier.from == later.from
        && Platform::parentOf(earlier.to) == Platform::parentOf(later.to);
}

// The steps of `begun` no line of `ended` names, each ended line naming one.
std::vector<Relocation> unfinished(std::vector<Relocation> begun, std::vector<Relocation> ended)
{
    std::vector<Relocation> open;
    for (auto& planned : begun) {
        const auto it = std::find_if(ended.begin(), ended.end(),
                                     [&](const Relocation& line) { return sameStep(line, planned); });
        if (it != ended.end())
            ended.erase(it);
        else
            open.push_back(std::move(planned));
    }
    // A Trash that found a name taken by an item without a record moved on to the next name: only
    // the last one begun for the item may hold it.
    for (std::size_t i = 0; i + 1 < open.size(); ++i)
        for (std::size_t j = i + 1; j < open.size(); ++j)
            if (superseded(open[i], open[j]))
                open[i].to.clear();
    std::erase_if(open, [](const Relocation& planned) { return planned.to.empty(); });
    return open;
}

// The line that says what settling a step found: the relocation with its bytes, or "settled".
HistoryEntry settledLine(HistoryEntry line, const Relocation& planned, const Found& found)
{
    line.undone.reset();
    line.back.reset();
    line.bytes = found.relocation ? found.bytes : 0;
    line.relocated = { found.relocation.value_or(planned) };
    line.step = found.relocation ? std::nullopt : std::optional<std::string>("settled");
    return line;
}

// Settles a run no live process holds, given its lines; false when a line couldn't be written (the
// run stays for the next use).
bool settleLines(const Mac& mac, FileOps& files, const std::string& token, RunLines run)
{
    if (!run.base)
        return true;
    for (const auto& planned : unfinished(std::move(run.begun), std::move(run.ended))) {
        HistoryEntry line = settledLine(*run.base, planned, settleStep(planned, mac, files));
        line.run = RunToken::text(token, ++run.lastPart);
        CleanResult scratch;
        History::record(line, scratch, mac);
        if (scratch.notInHistory)
            return false;
    }
    if (run.removing.empty())
        return true;
    // A removal for good cut short: the entry tells what left the disk; when nothing did, the
    // removals are settled as never begun.
    HistoryEntry line = settledLine(*run.base, run.removing.front(), {});
    line.bytes = removedSince(run.removing, mac);
    if (line.bytes > 0) {
        line.step.reset();
        line.relocated.clear();
    } else {
        line.relocated = run.removing;
    }
    line.run = RunToken::text(token, ++run.lastPart);
    return bool(History::append(line, mac));
}

// The user's own Trash, every Trash a step `begun` was to go to, and every drive's Trash of this
// user, where a move killed before its first step there was named left its record: what a move into
// them that was killed left (a record without its item) goes.
void reclaimTrashes(const Mac& mac, const std::vector<Relocation>& begun)
{
    std::set<std::string> trashes { Platform::homeTrashFolder(mac.home) };
    for (auto& trash : Platform::driveTrashFolders())
        trashes.insert(std::move(trash));
    for (const auto& planned : begun)
        if (const std::string folder = Platform::parentOf(planned.to); Platform::lastComponent(folder) == "files")
            trashes.insert(Platform::parentOf(folder));
    for (const auto& trash : trashes)
        Platform::reclaimTrashPartials(trash);
}

// A marker's name after its prefix: the run's token and History's length when it began.
std::optional<std::pair<std::string, std::uint64_t>> markerOf(std::string_view rest)
{
    std::uint64_t length = 0;
    if (rest.size() < RunToken::length + 2 || rest[RunToken::length] != '-'
        || !RunToken::isToken(rest.substr(0, RunToken::length)))
        return std::nullopt;
    const char* last = rest.data() + rest.size();
    const auto [end, error] = std::from_chars(rest.data() + RunToken::length + 1, last, length);
    if (error != std::errc() || end != last)
        return std::nullopt;
    return std::pair(std::string(rest.substr(0, RunToken::length)), length);
}

// The runs of the markers beside History that no process holds.
void settleMarked(const Mac& mac, FileOps& files)
{
    const std::string folder = historyFolder(mac);
    const Platform::Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir)
        return;
    for (const auto& name : Platform::readEntryNames(folder).value_or(std::vector<std::string> {})) {
        if (!name.starts_with(markerPrefix))
            continue;
        std::string_view rest = std::string_view(name).substr(markerPrefix.size());
        const bool fresh = rest.ends_with(freshSuffix);
        if (fresh)
            rest.remove_suffix(freshSuffix.size());
        const auto marker = markerOf(rest);
        if (!marker)
            continue;
        const Platform::Descriptor fd(
            ::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat info {};
        if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
            continue;
        // Held: its run still lives, in this process or another.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        // The run, read from History's length when it began; a marker that never got its name was
        // made before its run's first line.
        RunLines run = fresh ? RunLines {} : linesOfRun(historyFrom(mac, marker->second), marker->first);
        // A run killed between a Trash's record and the line that names its step left a record
        // History knows nothing of: the Trashes it used have theirs reclaimed first.
        if (!mac.isFake())
            reclaimTrashes(mac, run.begun);
        if (fresh || settleLines(mac, files, marker->first, std::move(run)))
            ::unlinkat(dir.get(), name.c_str(), 0);
    }
}

// The runs whose marker couldn't be made: each lives while it holds its lock on History.
void settleMarkerless(const Mac& mac, FileOps& files)
{
    for (const auto& [token, seen] : markerlessRuns(mac)) {
        const RunLock settling = RunLock::take(mac, token);
        if (!settling)
            continue;
        // With its lock taken here the run writes no more: its lines as History holds them now are
        // all it wrote.
        const auto now = markerlessRuns(mac);
        const auto lines = now.find(token);
        if (lines == now.end())
            continue;
        RunLines run = linesOfRun(lines->second, token);
        if (!mac.isFake())
            reclaimTrashes(mac, run.begun);
        if (settleLines(mac, files, token, std::move(run)))
            forgetMarkerless(mac, token);
    }
}

} // namespace

void settle(const Mac& mac, FileOps& files)
{
    settleMarked(mac, files);
    settleMarkerless(mac, files);
}

Journal::Journal(const Finding& finding, const Mac& mac, FileOps& files)
    : mac_(mac)
    , files_(files)
{
    base_.at = std::chrono::time_point_cast<std::chrono::seconds>(Clock::now());
    base_.id = finding.id;
    base_.title = finding.title;
    base_.action = finding.action.kind;
    base_.bytes = 0;
    token_ = RunToken::mint();
}

void Journal::start()
{
    // Made once: a run whose lines say it has no marker must never get one later, which another
    // settler would go by too.
    if (!markerTried_) {
        marker_ = makeMarker(mac_, token_, markerName_);
        // Every line of the run says so, so that settling finds them all without reading History
        // through again.
        if (!marker_)
            base_.markerless = true;
    }
    markerTried_ = true;
    if (!alive_)
        alive_ = RunLock::hold(mac_, token_);
}

void Journal::begin(const Relocation& planned)
{
    start();
    HistoryEntry line = base_;
    line.relocated = { planned };
    line.step = "begin";
    line.run = RunToken::text(token_, ++lines_);
    if (const auto appended = History::append(line, mac_); !appended && !failure_)
        failure_ = notInHistory(appended.whyNot);
    // A History made by that line is there to be locked now.
    if (!alive_)
        alive_ = RunLock::hold(mac_, token_);
    if (planned.to.empty()) {
        removing_.push_back(planned);
        return;
    }
    std::erase_if(open_, [&](const Relocation& earlier) { return superseded(earlier, planned); });
    open_.push_back(planned);
}

void Journal::note(const std::vector<Relocation>& relocated, std::int64_t bytes)
{
    if (relocated.size() <= noted_)
        return;
    write(lineOf(relocated, bytes), true);
    notedBytes_ = Saturating::add(notedBytes_, bytes);
    noted_ = relocated.size();
}

void Journal::finish(CleanResult& result, bool worthRecording)
{
    settleOwn(result);
    worthRecording = worthRecording || result.relocated.size() > noted_;
    if (failure_) {
        result.notInHistory = true;
        result.detail += (result.detail.empty() ? "" : " ") + *failure_;
    }
    const std::int64_t rest = Saturating::subtract(result.bytes, notedBytes_);
    if (worthRecording && (lines_ == 0 || !removing_.empty() || result.relocated.size() > noted_ || rest != 0)) {
        const HistoryEntry line = lineOf(result.relocated, rest);
        // The sentence of a line that couldn't be written is said once.
        CleanResult scratch;
        History::record(line, failure_ ? scratch : result, mac_);
        if (!scratch.notInHistory && !(result.notInHistory && !failure_))
            recorded_ += std::int64_t(line.relocated.size());
        removing_.clear();
    }
    endRemovals();
    // How much of it History does name, so that a result History took in part is told as such.
    if (result.notInHistory)
        result.inHistory = recorded_;
    if (marker_) {
        ::unlink(markerName_.c_str());
        marker_ = Platform::Descriptor();
    }
    alive_ = RunLock();
}

// Removals begun that no line after them names took nothing worth an entry: a line says so, so
// that no settling measures them again.
void Journal::endRemovals()
{
    if (removing_.empty())
        return;
    HistoryEntry line = base_;
    line.bytes = 0;
    line.relocated = std::move(removing_);
    line.step = "settled";
    line.run = RunToken::text(token_, ++lines_);
    removing_.clear();
    if (const auto appended = History::append(line, mac_); !appended && !failure_)
        failure_ = notInHistory(appended.whyNot);
}

// A step begun and never noted failed or was cut short: a copy failed, and what a Trash or a link
// step left is settled now, as the next use would after a kill.
void Journal::settleOwn(CleanResult& result)
{
    for (const auto& planned : open_) {
        // A copy is noted as soon as it has its place, so one begun and never noted is a copy this
        // run saw fail: it failed, whatever stands at its place now (another run's copy, say).
        const bool copy = !planned.link.value_or(false) && !Cleaner::isInTrash(planned.to, mac_);
        const Found found = copy ? Found {} : settleStep(planned, mac_, files_);
        if (found.relocation) {
            result.relocated.push_back(*found.relocation);
            continue;
        }
        HistoryEntry line = settledLine(base_, planned, found);
        line.run = RunToken::text(token_, ++lines_);
        if (const auto appended = History::append(line, mac_); !appended && !failure_)
            failure_ = notInHistory(appended.whyNot);
    }
    open_.clear();
}

HistoryEntry Journal::lineOf(const std::vector<Relocation>& relocated, std::int64_t bytes)
{
    HistoryEntry line = base_;
    line.bytes = bytes;
    line.relocated.assign(relocated.begin() + std::ptrdiff_t(std::min(noted_, relocated.size())), relocated.end());
    line.run = RunToken::text(token_, ++lines_);
    return line;
}

void Journal::write(const HistoryEntry& line, bool noted)
{
    removing_.clear();
    CleanResult scratch;
    History::record(line, scratch, mac_);
    if (scratch.notInHistory && !failure_)
        failure_ = scratch.detail;
    else if (!scratch.notInHistory)
        recorded_ += std::int64_t(line.relocated.size());
    if (noted)
        std::erase_if(open_, [&](const Relocation& planned) {
            return std::any_of(line.relocated.begin(), line.relocated.end(),
                               [&](const Relocation& done) { return sameStep(done, planned); });
        });
}

} // namespace Quandril::CleanerJournal
