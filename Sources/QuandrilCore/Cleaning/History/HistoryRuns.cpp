// The lines of one run as one entry, the key each entry is known by, and which entries Put Back's
// marker lines undo (HistoryRuns.h).

#include "QuandrilCore/Cleaning/History/HistoryRuns.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <utility>

#include "QuandrilCore/Cleaning/Cleaner.h"
#include "QuandrilCore/Platform/Basics/Saturating.h"

namespace Quandril::History::Runs {

std::optional<RunToken::Mark> markOf(const HistoryEntry& line)
{
    if (!line.run || line.undone || line.back)
        return std::nullopt;
    return RunToken::parse(*line.run);
}

namespace {

// The key of a line written without a run token: a digest of its own text, which any reader
// sees the same. Lines alike to the byte are one event written twice, and share it.
std::string oldKey(std::string_view text)
{
    std::uint64_t hash = 14695981039346656037ull; // FNV-1a
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return "old:" + std::string(hex);
}

} // namespace

std::optional<Line> read(std::string_view text)
{
    auto entry = decodeLine(text);
    if (!entry)
        return std::nullopt;
    Line line { std::move(*entry), std::nullopt, false };
    line.begin = line.entry.step == "begin";
    line.mark = markOf(line.entry);
    if (line.entry.putBack)
        line.entry.run = line.entry.putBack;
    else if (line.mark)
        line.entry.run = line.mark->token;
    else
        line.entry.run = oldKey(text.substr(0, text.size() - (!text.empty() && text.back() == '\n')));
    return line;
}

bool ends(const HistoryEntry& marker, std::string_view token)
{
    return !marker.putBack || *marker.putBack == token;
}

void fold(HistoryEntry& entry, const HistoryEntry& line)
{
    entry.relocated.insert(entry.relocated.end(), line.relocated.begin(), line.relocated.end());
    entry.bytes = Saturating::add(entry.bytes, line.bytes);
}

void markUndone(const std::vector<Resolving>& newestFirst)
{
    // Going back: the older markers (and older lines of a put-back stopped part way) not yet given
    // their entry, nearest last, and the nearest marker of each run, by their order here.
    std::map<std::string, std::vector<std::size_t>, std::less<>> closers;
    std::map<std::pair<std::string, std::string>, std::size_t> runMarkers;
    for (std::size_t order = 0; order < newestFirst.size(); ++order) {
        HistoryEntry& entry = *newestFirst[order].entry;
        if (newestFirst[order].marker) {
            entry.undone = true;
            if (entry.putBack)
                runMarkers.insert_or_assign({ entry.id, *entry.putBack }, order);
            else
                closers[entry.id].push_back(order);
            continue;
        }
        std::optional<std::size_t> runMarker;
        if (!runMarkers.empty())
            if (const auto it = runMarkers.find({ entry.id, entry.run.value_or("") }); it != runMarkers.end())
                runMarker = it->second;
        bool undone = runMarker.has_value();
        if (!closers.empty()) {
            const auto it = closers.find(entry.id);
            if (it != closers.end() && !it->second.empty() && (!runMarker || it->second.back() > *runMarker)) {
                it->second.pop_back();
                undone = true;
            }
        }
        entry.undone = undone ? std::optional<bool>(true) : std::nullopt;
        if (entry.back && !entry.putBack)
            closers[entry.id].push_back(order);
        // The line of a put-back stopped part way names what of its run is still away: the run's
        // earlier entries, which name what is back as away too, are no longer in force.
        else if (entry.back)
            runMarkers.insert_or_assign({ entry.id, *entry.putBack }, order);
    }
}

} // namespace Quandril::History::Runs
