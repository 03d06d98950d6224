// Where a later line of a run goes, looked for from a place back: the lines that could name one
// of the runs are found in the text (the token their key "run" holds, a marker line's "undone", or
// an escape that could hide either) and only they are read, newest first, a large block at a time.

#include "QuandrilCore/Cleaning/History/HistoryLookBack.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <unistd.h>

#include "QuandrilCore/Cleaning/History/HistoryRuns.h"

namespace Quandril::History::LookBack {

namespace {

constexpr std::size_t blockBytes = 1024 * 1024;

using Tokens = std::unordered_set<std::string>;

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

// The text of the JSON string that begins at `at` (its opening quote), its escapes read; absent
// when there is none there, it holds a \u escape (a line holding one is read whatever it names) or
// it isn't closed within its line.
std::optional<std::string_view> stringAt(std::string_view text, std::size_t at, std::string& room)
{
    if (at >= text.size() || text[at] != '"')
        return std::nullopt;
    room.clear();
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"')
            return std::string_view(room);
        if (c == '\n' || (c == '\\' && i + 1 >= text.size()))
            return std::nullopt;
        if (c != '\\') {
            room.push_back(c);
            continue;
        }
        constexpr std::string_view escapes = "\"\\/bfnrt", meanings = "\"\\/\b\f\n\r\t";
        const auto which = escapes.find(text[++i]);
        if (which == std::string_view::npos)
            return std::nullopt;
        room.push_back(meanings[which]);
    }
    return std::nullopt;
}

// Whether the key "run" found at `place` holds a run of `tokens`, as the line's reader will take it.
bool namesOneOf(std::string_view text, std::size_t place, const Tokens& tokens, std::string& room)
{
    std::size_t at = place + 5; // past "run"
    while (at < text.size() && isSpace(text[at]))
        ++at;
    if (at >= text.size() || text[at] != ':')
        return false;
    do
        ++at;
    while (at < text.size() && isSpace(text[at]));
    const auto value = stringAt(text, at, room);
    if (!value)
        return false;
    const auto mark = RunToken::parse(*value);
    return mark && tokens.contains(mark->token);
}

// Where the lines of `text` from `first` on begin that may bear on runs of `tokens`, the newest
// first: those whose key "run" names one of them, marker lines, and those with a \u escape, which
// may hide either. One pass over the text whatever the tokens hold and however many there are.
// `text` ends with a line feed.
std::vector<std::size_t> linesHolding(std::string_view text, std::size_t first, const Tokens& tokens)
{
    std::vector<std::size_t> starts;
    const auto take = [&](std::size_t place) {
        const void* feed = ::memrchr(text.data() + first, '\n', place - first);
        starts.push_back(feed ? std::size_t(static_cast<const char*>(feed) - text.data()) + 1 : first);
        return text.find('\n', place) + 1; // where the next line begins
    };
    constexpr std::string_view key = "\"run\"";
    std::string room;
    for (std::size_t at = first; at < text.size();) {
        const void* hit = ::memmem(text.data() + at, text.size() - at, key.data(), key.size());
        if (!hit)
            break;
        const auto place = std::size_t(static_cast<const char*>(hit) - text.data());
        at = namesOneOf(text, place, tokens, room) ? take(place) : place + key.size();
    }
    // A marker line's "undone" and an escape are found in one pass over the letter u, far rarer in
    // History than a backslash or a quote.
    constexpr std::string_view undone = "undone\"";
    for (std::size_t at = first + 1; at < text.size();) {
        const void* hit = std::memchr(text.data() + at, 'u', text.size() - at);
        if (!hit)
            break;
        const auto place = std::size_t(static_cast<const char*>(hit) - text.data());
        const char before = text[place - 1];
        if (before == '\\' || (before == '"' && text.substr(place, undone.size()) == undone))
            at = take(place);
        else
            at = place + 1;
    }
    std::sort(starts.begin(), starts.end(), std::greater<>());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    return starts;
}

// What a line older than the waiting lines of the runs `pending` says of them: each
// run it decides leaves `pending` with its answer in `back`.
void decideBy(std::string_view text, std::map<RunKey, TimePoint>& pending, std::map<RunKey, bool>& back)
{
    const auto read = Runs::read(text);
    if (!read || (read->entry.step && !read->begin))
        return;
    const HistoryEntry& entry = read->entry;
    if (!read->begin && entry.isUndone()) {
        for (auto it = pending.lower_bound({ entry.id, {} }); it != pending.end() && it->first.first == entry.id;) {
            if (!Runs::ends(entry, it->first.second)) {
                ++it;
                continue;
            }
            back[it->first] = false;
            it = pending.erase(it);
        }
        return;
    }
    if (!read->mark || (read->begin && read->mark->part != 1))
        return;
    if (const auto it = pending.find({ entry.id, read->mark->token }); it != pending.end()) {
        back[it->first] = !read->begin && entry.at == it->second;
        pending.erase(it);
    }
}

} // namespace

bool readRange(int fd, std::uint64_t from, std::uint64_t to, std::string& text)
{
    text.resize(static_cast<std::size_t>(to - from));
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t count = ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(from + got));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        got += static_cast<std::size_t>(count);
    }
    return true;
}

std::optional<std::string> readRange(int fd, std::uint64_t from, std::uint64_t to)
{
    std::string text;
    if (!readRange(fd, from, to, text))
        return std::nullopt;
    return text;
}

bool decide(int fd, std::uint64_t before, std::map<RunKey, TimePoint> pending, std::map<RunKey, bool>& back)
{
    Tokens tokens;
    for (const auto& run : pending)
        tokens.insert(run.first.second);
    std::uint64_t to = before;
    std::size_t block = blockBytes;
    std::string text; // one block's room, filled anew each time
    while (to > 0 && !pending.empty()) {
        const std::uint64_t from = to > block ? to - block : 0;
        if (!readRange(fd, from, to, text))
            return false;
        std::size_t first = 0;
        if (from > 0) {
            const auto feed = text.find('\n');
            if (feed == std::string::npos || feed + 1 >= text.size()) {
                block *= 2; // a line longer than the block
                continue;
            }
            first = feed + 1;
        }
        for (const std::size_t at : linesHolding(text, first, tokens)) {
            decideBy(std::string_view(text).substr(at, text.find('\n', at) - at), pending, back);
            if (pending.empty())
                break;
        }
        to = from + first;
    }
    for (const auto& run : pending)
        back[run.first] = false;
    return true;
}

} // namespace Quandril::History::LookBack
