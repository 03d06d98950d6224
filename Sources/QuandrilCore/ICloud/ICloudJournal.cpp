// Naming each parking in History before it happens, and settling, at the next use of History, the parkings
// a kill or a power cut left between their begin line and the line that says what happened: the
// disk tells which. A parked copy takes its name only once it is whole and checked, and the file
// leaves iCloud only after that, so a copy under its name is whole; it is named in History when the
// file is gone from iCloud, or when the file is still there and the same byte for byte (a later
// parking of that file then uses it). Anything else means nothing moved.

#include "QuandrilCore/ICloud/ICloudJournal.h"

#include <cerrno>
#include <string_view>
#include <utility>

#include <sys/stat.h>

#include "QuandrilCore/Cleaning/DriveMove.h"
#include "QuandrilCore/Cleaning/History/HistoryRuns.h"
#include "QuandrilCore/Cleaning/History/RunToken.h"
#include "QuandrilCore/ICloud/ICloudSteps.h"
#include "QuandrilCore/Machine/Compare.h"
#include "QuandrilCore/Machine/FileHelpers.h"
#include "QuandrilCore/Machine/PrivacyFence.h"
#include "QuandrilCore/Platform/FileSystem/Files.h"

namespace Quandril {

using namespace ICloudSteps;

namespace {

constexpr std::string_view begun = "begin";
constexpr std::string_view settled = "settled";

// A relocation into a drive's "Removed from iCloud" folder.
bool intoParking(const Relocation& relocation)
{
    return relocation.parked.value_or(false)
        && relocation.to.find("/" + std::string(ICloud::parkedFolder) + "/") != std::string::npos;
}

// A begin line of a parking: an iCloud file's, one file going to a parking folder.
bool parkingBegun(const HistoryEntry& line)
{
    return line.step == begun && line.id.starts_with("icloud-") && line.action == Action::Kind::move
        && line.relocated.size() == 1 && intoParking(line.relocated.front());
}

enum class Found { nothing, file, other, unknown };

// What stands at the path, not following a link; unknown when it can't be told (fenced, unreadable).
Found found(const std::string& path)
{
    if (PrivacyFence::shared().blocks(path))
        return Found::unknown;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? Found::nothing : Found::unknown;
    return S_ISREG(info.st_mode) ? Found::file : Found::other;
}

// The drive the parked copy's place is on, when it is mounted now.
std::optional<DriveInfo> driveOf(const std::string& to, const Mac& mac)
{
    for (const auto& drive : mac.drives()) {
        if (drive.isExternal() && below(to, drive.path + "/" + std::string(ICloud::parkedFolder))
            && DriveMove::stillOn(drive, to, mac))
            return drive;
    }
    return std::nullopt;
}

// One begun parking judged against the disk, and the line that says what was found appended; nothing
// while what happened can't be told yet (its drive isn't mounted, a place can't be looked at).
void settleOne(const HistoryEntry& begin, const RunToken::Mark& mark, const Mac& mac)
{
    const Relocation& parking = begin.relocated.front();
    if (!driveOf(parking.to, mac))
        return;

    const Found original = found(parking.from);
    const Found copy = found(parking.to);
    if (original == Found::unknown || copy == Found::unknown)
        return;
    // The file is gone from iCloud only once its copy stood whole under its name.
    const bool parked = copy == Found::file
        && (original == Found::nothing
            || (original == Found::file && sha256(parking.from).value_or("?") == sha256(parking.to).value_or("")));
    HistoryEntry line = begin;
    line.run = RunToken::text(mark.token, mark.part + 1);
    line.step = parked ? std::nullopt : std::optional<std::string>(settled);
    line.bytes = parked ? size(parking.to).value_or(0) : 0;
    (void)History::append(line, mac);
}

} // namespace

ParkLines::ParkLines(const CloudItem& item, const Mac& mac)
    : mac_(mac)
    , token_(RunToken::mint())
{
    base_.id = item.id;
    base_.title = std::string(lastComponent(item.path));
    base_.action = Action::Kind::move;
    base_.bytes = item.bytes;
}

HistoryEntry ParkLines::line(std::uint64_t part) const
{
    HistoryEntry line = base_;
    line.run = RunToken::text(token_, part);
    return line;
}

History::Appended ParkLines::begin(const Relocation& parking)
{
    base_.at = Clock::now();
    HistoryEntry note = line(1);
    note.step = std::string(begun);
    note.bytes = 0;
    note.relocated = { parking };
    underWay_ = CleanerJournal::RunLock::hold(mac_, token_);
    History::Appended appended = History::append(note, mac_);
    // A History that line made is there to be locked now.
    if (!underWay_)
        underWay_ = CleanerJournal::RunLock::hold(mac_, token_);
    if (appended)
        begun_ = parking;
    return appended;
}

void ParkLines::close(CleanResult& result)
{
    if (!begun_ && result.relocated.empty())
        return;
    if (!begun_)
        base_.at = Clock::now();
    HistoryEntry done = line(begun_ ? 2 : 1);
    if (!result.relocated.empty()) {
        done.bytes = result.bytes;
        done.relocated = result.relocated;
        History::record(done, result, mac_);
    } else {
        // Nothing moved: the begun line is settled, and no entry reads from either.
        done.step = std::string(settled);
        done.bytes = 0;
        done.relocated = { *begun_ };
        (void)History::append(done, mac_);
    }
    underWay_ = CleanerJournal::RunLock();
}

std::map<std::string, std::vector<std::string>> ICloudSteps::parkedCopies(const std::vector<HistoryEntry>& history)
{
    std::map<std::string, std::vector<std::string>> copies;
    for (const auto& entry : history) {
        if (entry.isUndone() || entry.action != Action::Kind::move)
            continue;
        for (const auto& relocation : entry.relocated) {
            if (intoParking(relocation))
                copies[relocation.from].push_back(relocation.to);
        }
    }
    return copies;
}

std::mutex& ICloudSteps::parkingsUnderWay()
{
    static std::mutex parkings;
    return parkings;
}

namespace {

using Begun = std::map<std::string, std::pair<HistoryEntry, RunToken::Mark>>;

// The parkings History leaves begun, by run, in `order` as they began; a later line of the run
// naming the same move says what became of it. History is read a piece at a time, however long it
// grew. False when it can't be read.
bool begunParkings(const Mac& mac, Begun& open, std::vector<std::string>& order)
{
    const auto each = [&](std::string_view text) {
        // Only a parking's lines name an iCloud file's id: the others need no decoding.
        if (text.find("icloud-") == std::string_view::npos)
            return;
        auto line = History::decodeLine(text);
        auto mark = line ? History::Runs::markOf(*line) : std::nullopt;
        if (!mark)
            return;
        if (parkingBegun(*line)) {
            order.push_back(mark->token);
            open.insert_or_assign(order.back(), std::make_pair(std::move(*line), std::move(*mark)));
            return;
        }
        const auto it = open.find(mark->token);
        if (it != open.end() && line->step != begun && line->relocated.size() == 1
            && line->relocated.front().from == it->second.first.relocated.front().from
            && line->relocated.front().to == it->second.first.relocated.front().to)
            open.erase(it);
    };
    // A parking's line names one file and its place: far shorter than this.
    constexpr std::size_t longestParkingLine = 1 << 20;
    return Platform::eachLine(History::path(mac), longestParkingLine, each, nullptr, { .followLink = false });
}

} // namespace

void ICloud::settle(const Mac& mac)
{
    // A begun parking of a cleanup still under way in this process is no parking cut short.
    const std::unique_lock parking(ICloudSteps::parkingsUnderWay(), std::try_to_lock);
    if (!parking)
        return;
    Begun open;
    std::vector<std::string> order;
    if (!begunParkings(mac, open, order))
        return;
    // Nor is one whose lock on History a process holds. Once its lock is taken here, a parking can
    // write no more: what History says of it, read again, is what it left.
    std::map<std::string, CleanerJournal::RunLock> held;
    for (const auto& [token, begin] : open)
        if (auto lock = CleanerJournal::RunLock::take(mac, token))
            held.emplace(token, std::move(lock));
    open.clear();
    order.clear();
    if (held.empty() || !begunParkings(mac, open, order))
        return;
    for (const auto& token : order) {
        const auto it = open.find(token);
        if (it == open.end() || !held.contains(token))
            continue;
        settleOne(it->second.first, it->second.second, mac);
        open.erase(it);
    }
}

} // namespace Quandril
