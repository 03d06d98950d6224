/*
 * Turns the model's iCloud scan, external drives, selection and cleanup results into the texts,
 * list sections, picker entries and choices that the iCloud views show, as free functions that
 * keep no state. Sums of bytes go through Saturating's add and multiply, so large scans stop at
 * the 64-bit limit instead of wrapping. The drive picked in the footer travels as a path:
 * presetDrive picks one by path, parkTarget turns it into the name shown and the argument the
 * cleanup gets, and canStart needs it non-empty. Byte amounts are formatted by AppFormat::bytes
 * under the user's preferences.
 */
#include "QuandrilApp/ICloud/CloudResultsLogic.h"

#include <algorithm>
#include <unordered_map>

#include <QLocale>

#include "QuandrilApp/Model/AppSettings.h"
#include "QuandrilCore/Platform/Basics/Saturating.h"
#include "QuandrilCore/Platform/Basics/Unicode.h"

namespace Quandril::App::CloudResultsLogic {

namespace {

QString text(const std::string& value)
{
    return QString::fromStdString(value);
}

// The engine's own test of whether a drive answers to a name: the same text once composed.
bool answersTo(const std::string& value, const std::string& wanted)
{
    // Equal bytes match at once, without any UTF-8 check; otherwise both must be valid UTF-8
    // before they are compared in composed form.
    if (value == wanted)
        return true;
    return Platform::isValidUTF8(value) && Platform::isValidUTF8(wanted) && Platform::compareNFC(value, wanted) == 0;
}

} // namespace

QString totalsLine(const CloudScan& scan, const Preferences& preferences)
{
    return AppFormat::bytes(scan.bytes, preferences) + QStringLiteral(" in ")
        + QLocale().toString(static_cast<qlonglong>(scan.files)) + QStringLiteral(" files; ")
        + AppFormat::bytes(scan.onMacBytes, preferences) + QStringLiteral(" of it is stored on this computer.");
}

std::optional<Section> copiesSection(const CloudScan& scan)
{
    if (scan.groups.empty())
        return std::nullopt;
    Section section { QStringLiteral("Copies of the same file"), {}, 0 };
    for (const CopyGroup& group : scan.groups) {
        for (const CloudItem& item : group.items)
            section.ids.push_back(item.id);
        // Each group adds one copy's size times its item count: three copies of 2 GB add 6 GB, the
        // product held at the limit before it is summed.
        const auto offered = static_cast<std::int64_t>(group.items.size());
        section.bytes = Saturating::add(section.bytes, Saturating::multiply(group.bytes, offered));
    }
    return section;
}

std::optional<Section> biggestSection(const CloudScan& scan)
{
    if (scan.biggest.empty())
        return std::nullopt;
    Section section { QStringLiteral("Biggest files in iCloud (move them to your drive)"), {}, 0 };
    for (const CloudItem& item : scan.biggest) {
        // Ids keep the scan's order of big files, which is the list's order.
        section.ids.push_back(item.id);
        section.bytes = Saturating::add(section.bytes, item.bytes);
    }
    return section;
}

QString copiesCount(const CopyGroup& group, const Preferences& preferences)
{
    return QString::number(group.items.size()) + QStringLiteral(" × ") + AppFormat::bytes(group.bytes, preferences);
}

QString staysLine(const CopyGroup& group, const std::vector<std::string>& roots, const Mac& mac)
{
    // Only a place of exactly "iCloud" reads "(in iCloud)"; any other place is named after "on".
    const QString place = group.keepPlace == "iCloud" ? QStringLiteral(" (in iCloud)")
                                                      : QStringLiteral(" (on ") + text(group.keepPlace) + ')';
    return QStringLiteral("Stays: ") + shownPath(group.keep, roots, mac) + place;
}

QString whereLine(const CloudItem& item)
{
    return item.onMac ? QStringLiteral("On this computer")
                      : QStringLiteral("Only in iCloud: downloaded when its turn comes");
}

QString fileName(const std::string& path)
{
    // The text after the last slash: "a/b/c.txt" gives "c.txt", a path without a slash is returned
    // whole, and one ending in a slash gives an empty name.
    const auto slash = path.rfind('/');
    return text(slash == std::string::npos ? path : path.substr(slash + 1));
}

QString shownPath(const std::string& path, const std::vector<std::string>& roots, const Mac& mac)
{
    return text(ICloud::display(path, roots, mac));
}

Footer footer(bool running, const std::vector<DriveInfo>& externals)
{
    // A running cleanup shows its progress whatever drives are plugged in.
    if (running)
        return Footer::working;
    return externals.empty() ? Footer::plugIn : Footer::choose;
}

QString progressText(const std::optional<std::string>& line)
{
    return line ? text(*line) : QStringLiteral("Working…");
}

std::vector<ParkEntry> parkEntries(const std::vector<DriveInfo>& externals, const Preferences& preferences)
{
    std::vector<ParkEntry> entries;
    for (const DriveInfo& drive : externals) {
        // Entries follow the externals' order, which is the order of the picker's items.
        entries.push_back({ drive.path,
                            text(drive.name) + QStringLiteral(" (")
                                + AppFormat::bytes(AppFormat::freeBytes(drive, preferences), preferences)
                                + QStringLiteral(" free)") });
    }
    return entries;
}

std::string presetDrive(const std::string& chosen, const std::vector<DriveInfo>& externals,
                        const std::optional<QString>& defaultName)
{
    // A drive already chosen is kept even when it is no longer among the externals.
    if (!chosen.empty())
        return chosen;
    if (defaultName) {
        const std::string name = defaultName->toStdString();
        for (const DriveInfo& drive : externals) {
            // Names are compared byte for byte here, not by the composed comparison parkTarget
            // uses.
            if (drive.name == name)
                return drive.path;
        }
    }
    return externals.empty() ? std::string() : externals.front().path;
}

ParkTarget parkTarget(const std::vector<DriveInfo>& externals, const std::string& chosenPath)
{
    const auto chosen = std::find_if(externals.begin(), externals.end(),
                                     [&](const DriveInfo& drive) { return drive.path == chosenPath; });
    // A drive not plugged in is shown and passed by its path alike.
    if (chosen == externals.end())
        return { chosenPath, chosenPath };
    // Shared when any other drive's name or path answers to this drive's name: with two drives
    // called "Backup", the first is passed by its path and still shown as "Backup".
    const bool shared = std::any_of(externals.begin(), externals.end(), [&](const DriveInfo& other) {
        return other.path != chosen->path
            && (answersTo(other.name, chosen->name) || answersTo(other.path, chosen->name));
    });
    return { chosen->name, shared ? chosen->path : chosen->name };
}

std::int64_t chosenBytes(const std::optional<CloudScan>& scan, const std::set<std::string>& selected)
{
    if (!scan || selected.empty())
        return 0;
    // emplace keeps the first item of a repeated id, so an id that appears twice in the scan
    // counts once, at its first size.
    std::unordered_map<std::string, std::int64_t> firstSize;
    for (const CloudItem& item : scan->items())
        firstSize.emplace(item.id, item.bytes);
    std::int64_t sum = 0;
    // The set holds each id once, so no id is added twice.
    for (const auto& id : selected) {
        const auto found = firstSize.find(id);
        if (found != firstSize.end())
            sum = Saturating::add(sum, found->second);
    }
    return sum;
}

QString chosenLine(const std::optional<CloudScan>& scan, const std::set<std::string>& selected,
                   const Preferences& preferences)
{
    // The count is every selected id, held by the scan or not, while the bytes count only those
    // the scan holds.
    return QString::number(selected.size()) + QStringLiteral(" chosen, ")
        + AppFormat::bytes(chosenBytes(scan, selected), preferences);
}

bool canStart(const std::set<std::string>& selected, const std::string& drive)
{
    return !selected.empty() && !drive.empty();
}

RunSummary summarize(const std::vector<CleanResult>& results)
{
    RunSummary summary;
    // Total counts every result; only results marked done add to moved and to bytes.
    summary.total = static_cast<int>(results.size());
    for (const CleanResult& result : results) {
        if (result.status != CleanResult::Status::done)
            continue;
        ++summary.moved;
        summary.bytes = Saturating::add(summary.bytes, result.bytes);
    }
    return summary;
}

QString summaryLine(const std::vector<CleanResult>& results, const Preferences& preferences)
{
    const RunSummary summary = summarize(results);
    // The placeholders take moved, total and bytes in that order: "Last run: 3 of 5 out of iCloud,
    // 4 GB".
    return QStringLiteral("Last run: %1 of %2 out of iCloud, %3")
        .arg(summary.moved)
        .arg(summary.total)
        .arg(AppFormat::bytes(summary.bytes, preferences));
}

ResultLine resultLine(const CleanResult& result)
{
    // Every status but done gets the raised hand in orange.
    const bool done = result.status == CleanResult::Status::done;
    return { text(result.title) + QStringLiteral(": ") + text(result.detail),
             done ? QStringLiteral("checkmark.circle") : QStringLiteral("hand.raised"),
             done ? Tone::primary : Tone::orange };
}

} // namespace Quandril::App::CloudResultsLogic
