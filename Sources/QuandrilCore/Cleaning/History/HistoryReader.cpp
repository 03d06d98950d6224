// History read from its end: older lines a block at a time, as far back as the entries asked for
// need, then only what is appended. It gives what load() gives for those entries: the lines of
// one run as one entry at the place of its first line, each entry undone as a later marker line
// says (Runs::markUndone, decided from the newest line back, so that only later lines count).
// Where a later line of a run goes, when its run began before the entries asked for, is looked
// for further back without holding what lies between: only the lines that could name its run are
// read as entries, so that a run spread over years of History costs one pass over the text.

#include "QuandrilCore/Cleaning/History/HistoryReader.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "QuandrilCore/Cleaning/History/CleanerJournal.h"
#include "QuandrilCore/Cleaning/History/HistoryFile.h"
#include "QuandrilCore/Cleaning/History/HistoryLookBack.h"
#include "QuandrilCore/Cleaning/History/HistoryRuns.h"
#include "QuandrilCore/Platform/FileSystem/AtPath.h"
#include "QuandrilCore/Platform/FileSystem/Files.h"

namespace Quandril::History {

namespace {

using LookBack::readRange;
using LookBack::RunKey;

constexpr std::size_t blockBytes = 64 * 1024;

struct Line {
    std::uint64_t at = 0; // where it begins in the file
    HistoryEntry entry;
    std::optional<RunToken::Mark> mark;
    bool begin = false;
    // A later line of a run known to go with the run's entry before those read (LookBack).
    bool goesBack = false;

    std::optional<RunKey> key() const
    {
        if (!mark)
            return std::nullopt;
        return RunKey { entry.id, mark->token };
    }
};

// The readable lines of `text`, which begins at `offset` in the file and ends with a line feed.
std::vector<Line> linesOf(std::string_view text, std::uint64_t offset)
{
    std::vector<Line> lines;
    for (std::size_t start = 0; start < text.size();) {
        const auto end = text.find('\n', start);
        if (end == std::string_view::npos)
            break;
        if (end > start)
            if (auto read = Runs::read(text.substr(start, end - start)); read && (!read->entry.step || read->begin))
                lines.push_back({ offset + start, std::move(read->entry), std::move(read->mark), read->begin });
        start = end + 1;
    }
    return lines;
}

// An entry held, and whether its line is a marker line.
struct Held {
    HistoryEntry entry;
    bool marker = false;
};

// The lines of a stretch of the file as entries, the lines of one run merged (see parse).
struct Stretch {
    std::map<std::uint64_t, Held> entries;        // by the place of each entry's first line
    std::map<RunKey, std::uint64_t> open;         // runs a later line may still add to
    std::map<std::string, std::uint64_t> endsAll; // the newest older marker line of each id, + 1
    std::map<RunKey, std::uint64_t> endsRun;      // the newest marker line of each run, + 1
    std::set<RunKey> anchored;                    // runs whose "begin" line 1 lies here

    void marker(const Line& line)
    {
        const auto& entry = line.entry;
        for (auto it = open.lower_bound({ entry.id, {} }); it != open.end() && it->first.first == entry.id;)
            it = Runs::ends(entry, it->first.second) ? open.erase(it) : std::next(it);
        auto& newest = entry.putBack ? endsRun[{ entry.id, *entry.putBack }] : endsAll[entry.id];
        newest = std::max(newest, line.at + 1);
    }

    // Whether a marker line here, after the line at `at`, ends the run.
    bool endedAfter(const RunKey& key, std::uint64_t at) const
    {
        const auto all = endsAll.find(key.first);
        const auto run = endsRun.find(key);
        return (all != endsAll.end() && all->second > at + 1) || (run != endsRun.end() && run->second > at + 1);
    }
    bool ended(const RunKey& key) const { return endsAll.count(key.first) || endsRun.count(key); }

    // Whether a later line of the run may begin its entry here rather than wait for an older one.
    bool settles(const RunKey& key) const { return ended(key) || anchored.count(key); }

    // Adds a line to the run it continues; false when it continues none here.
    bool fold(const Line& line, const RunKey& key)
    {
        const auto it = open.find(key);
        if (it == open.end() || it->second > line.at)
            return false;
        auto& entry = entries.at(it->second).entry;
        if (entry.at != line.entry.at)
            return false;
        Runs::fold(entry, line.entry);
        return true;
    }

    void begin(Line line, const std::optional<RunKey>& key)
    {
        if (key)
            open[*key] = line.at;
        const bool isMarker = line.entry.isUndone();
        entries.emplace(line.at, Held { std::move(line.entry), isMarker });
    }

    // A "begin" line: never an entry, but the first line of its run shows where the run begins.
    void step(const Line& line)
    {
        if (line.mark && line.mark->part == 1)
            anchored.insert(*line.key());
    }

    void absorb(Stretch& older)
    {
        for (auto& [id, at] : older.endsAll)
            endsAll[id] = std::max(endsAll[id], at);
        for (auto& [key, at] : older.endsRun)
            endsRun[key] = std::max(endsRun[key], at);
        anchored.merge(older.anchored);
        entries.merge(older.entries);
    }
};

} // namespace

struct Reader::State {
    explicit State(Mac machine)
        : mac(std::move(machine))
    {
    }

    Mac mac;
    bool begun = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::uint64_t start = 0; // where the lines read begin
    std::uint64_t end = 0;   // where they end: after the last whole line
    Stretch held;
    // Later lines of runs whose first line lies before `start`, held until it is read.
    std::vector<Line> orphans;
    // The runs still open whose entry went to keep what is held small: a later line of one waits
    // among the orphans too.
    std::map<RunKey, std::uint64_t> dropped;
    bool trimmed = false; // then reading further back reads anew from the end
    bool older = false;

    void reset()
    {
        begun = false;
        start = end = 0;
        held = {};
        orphans.clear();
        dropped.clear();
        trimmed = false;
        older = false;
    }

    // A line appended after those read.
    void append(Line line)
    {
        if (line.begin) {
            held.step(line);
            return;
        }
        if (line.entry.isUndone()) {
            held.marker(line);
            for (auto it = dropped.lower_bound({ line.entry.id, {} });
                 it != dropped.end() && it->first.first == line.entry.id;)
                it = Runs::ends(line.entry, it->first.second) ? dropped.erase(it) : std::next(it);
            held.begin(std::move(line), std::nullopt);
            return;
        }
        const auto key = line.key();
        if (!key) {
            held.begin(std::move(line), std::nullopt);
            return;
        }
        if (held.fold(line, *key))
            return;
        // A later line of a run begun before what was read goes with it, unless a marker line of
        // its run came between, or its run's first line is read, or an entry of its run here has
        // another time.
        const bool openHere = held.open.count(*key);
        if (!openHere && (dropped.count(*key) || (line.mark->part > 1 && start > 0 && !held.settles(*key)))) {
            orphans.push_back(std::move(line));
            return;
        }
        held.begin(std::move(line), key);
    }

    // The lines of [from, start), older than those held, as a stretch of their own; the later lines
    // of runs that may begin further back go to `early`.
    static Stretch stretchOf(std::vector<Line> lines, std::uint64_t from, std::vector<Line>& early)
    {
        Stretch older;
        for (auto& line : lines) {
            if (line.begin) {
                older.step(line);
                continue;
            }
            if (line.entry.isUndone()) {
                older.marker(line);
                older.begin(std::move(line), std::nullopt);
                continue;
            }
            const auto key = line.key();
            if (key && older.fold(line, *key))
                continue;
            if (key && line.mark->part > 1 && from > 0 && !older.settles(*key)) {
                early.push_back(std::move(line));
                continue;
            }
            older.begin(std::move(line), key);
        }
        return older;
    }

    // The lines of [from, start).
    void prepend(std::vector<Line> lines, std::uint64_t from)
    {
        std::vector<Line> waiting;
        Stretch older = stretchOf(std::move(lines), from, waiting);
        // A later line waiting for its run's first line joins it there, or begins an entry of its
        // own when a marker line of its run came between, or nothing older is left.
        for (auto& orphan : orphans) {
            const RunKey key = *orphan.key();
            if (older.fold(orphan, key) || held.fold(orphan, key))
                continue;
            if (from > 0 && !older.settles(key)) {
                waiting.push_back(std::move(orphan));
                continue;
            }
            beginWaiting(std::move(orphan), key);
        }
        orphans = std::move(waiting);
        for (auto& [key, at] : older.open) {
            dropped.erase(key);
            if (!held.open.count(key) && !held.ended(key))
                held.open.emplace(key, at);
        }
        held.absorb(older);
        start = from;
    }

    // A waiting line that begins an entry of its own at its place.
    void beginWaiting(Line line, const RunKey& key)
    {
        const std::uint64_t at = line.at;
        held.begin(std::move(line), key);
        if (held.endedAfter(key, at))
            held.open.erase(key);
    }

    // Whether older lines are needed for the newest `count` entries: one more entry than asked for
    // shows there are older ones, and no later line of a run that may begin among them waits
    // undecided.
    bool needsMore(std::size_t count) const
    {
        if (held.entries.size() <= count)
            return true;
        if (count == 0)
            return false;
        const std::uint64_t newest = std::prev(held.entries.end(), std::ptrdiff_t(count))->first;
        for (auto it = orphans.rbegin(); it != orphans.rend() && it->at > newest; ++it)
            if (!it->goesBack)
                return true;
        return false;
    }

    bool opened(int fd, const struct stat& info);
    void readAppended(int fd, std::uint64_t size);
    void readBack(int fd, std::size_t count);
    void placeWaiting(int fd, std::size_t count);
    Loaded answer(std::size_t count);
};

// Reading begins after the last whole line; a line still being written waits for its end. False
// when the file read before is no longer this one.
bool Reader::State::opened(int fd, const struct stat& info)
{
    const auto size = static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));
    // Replaced, or cut short: nothing read before holds.
    if (begun && (info.st_dev != device || info.st_ino != inode || size < end))
        reset();
    if (begun)
        return true;
    begun = true;
    device = info.st_dev;
    inode = info.st_ino;
    std::uint64_t from = size;
    while (from > 0) {
        const std::uint64_t block = std::min<std::uint64_t>(from, blockBytes);
        const auto text = readRange(fd, from - block, from);
        if (!text)
            break;
        if (const auto last = text->rfind('\n'); last != std::string::npos) {
            from = from - block + last + 1;
            break;
        }
        from -= block;
    }
    start = end = from;
    return false;
}

void Reader::State::readAppended(int fd, std::uint64_t size)
{
    if (size <= end)
        return;
    const auto text = readRange(fd, end, size);
    if (!text)
        return;
    const auto last = text->rfind('\n');
    if (last == std::string::npos)
        return;
    for (auto& line : linesOf(std::string_view(*text).substr(0, last + 1), end))
        append(std::move(line));
    end += last + 1;
}

// Older lines, a block at a time, as long as they are needed.
void Reader::State::readBack(int fd, std::size_t count)
{
    std::size_t block = blockBytes;
    while (start > 0 && needsMore(count)) {
        // The newest entries are held: only where waiting lines go is left to find.
        if (held.entries.size() > count) {
            placeWaiting(fd, count);
            break;
        }
        const std::uint64_t from = start > block ? start - block - 1 : 0;
        const auto text = readRange(fd, from, start);
        if (!text)
            break;
        std::size_t first = 0;
        if (from > 0) {
            const auto feed = text->find('\n');
            if (feed == std::string::npos || feed + 1 >= text->size()) {
                block *= 2; // a line longer than the block
                continue;
            }
            first = feed + 1;
        }
        prepend(linesOf(std::string_view(*text).substr(first), from + first), from + first);
    }
    if (start == 0 && !orphans.empty())
        prepend({}, 0);
}

// The waiting lines that could be among the newest `count` entries, placed: a run's lines go back
// to its entry before those read (kept waiting, as not among them), or begin an entry of their own
// here, as LookBack says for the run's oldest waiting line; a later one goes where the one before
// it went when both have one time.
void Reader::State::placeWaiting(int fd, std::size_t count)
{
    const std::uint64_t newest = std::prev(held.entries.end(), std::ptrdiff_t(count))->first;
    std::set<RunKey> needed;
    for (auto it = orphans.rbegin(); it != orphans.rend() && it->at > newest; ++it)
        if (!it->goesBack)
            needed.insert(*it->key());
    // Where the run's line before each went: back, with its time, or to an entry here.
    std::map<RunKey, std::optional<TimePoint>> went;
    std::map<RunKey, TimePoint> pending;
    for (const auto& orphan : orphans) {
        const RunKey key = *orphan.key();
        if (!needed.count(key) || went.count(key) || pending.count(key))
            continue;
        if (const auto open = held.open.find(key); open != held.open.end() && open->second < orphan.at)
            went[key] = std::nullopt;
        else if (!orphan.goesBack)
            pending.emplace(key, orphan.entry.at);
        else
            went[key] = orphan.entry.at;
    }
    std::map<RunKey, bool> back;
    if (!pending.empty() && !LookBack::decide(fd, start, std::move(pending), back))
        return;
    std::vector<Line> waiting;
    for (auto& orphan : orphans) {
        const RunKey key = *orphan.key();
        if (!needed.count(key)) {
            waiting.push_back(std::move(orphan));
            continue;
        }
        if (held.fold(orphan, key)) {
            went[key] = std::nullopt;
            continue;
        }
        const auto last = went.find(key);
        const bool goesBack = last != went.end() ? last->second == orphan.entry.at : back.at(key);
        went[key] = goesBack ? std::optional<TimePoint>(orphan.entry.at) : std::nullopt;
        orphan.goesBack = goesBack;
        if (goesBack)
            waiting.push_back(std::move(orphan));
        else
            beginWaiting(std::move(orphan), key);
    }
    orphans = std::move(waiting);
}

Loaded Reader::State::answer(std::size_t count)
{
    // What each entry's state depends on lies after it, and every line after the oldest held is held.
    std::vector<Runs::Resolving> newestFirst;
    newestFirst.reserve(held.entries.size());
    for (auto it = held.entries.rbegin(); it != held.entries.rend(); ++it)
        newestFirst.push_back({ &it->second.entry, it->second.marker });
    Runs::markUndone(newestFirst);
    Loaded loaded;
    for (auto it = held.entries.rbegin(); it != held.entries.rend() && loaded.entries.size() < count; ++it)
        loaded.entries.push_back(it->second.entry);
    older = held.entries.size() > count;
    // Only about what is asked for is held; the oldest entries go, what is still open of them noted,
    // never past a line whose place is undecided. A line known to go back goes too: reading back
    // reads it again.
    const auto undecided = std::find_if(orphans.begin(), orphans.end(),
                                        [](const Line& orphan) { return !orphan.goesBack; });
    auto kept = held.entries.begin();
    for (std::size_t left = held.entries.size(); left > count + count / 2 + 16; --left) {
        const auto next = std::next(kept);
        if (undecided != orphans.end() && undecided->at <= next->first)
            break;
        kept = next;
    }
    if (kept != held.entries.begin()) {
        std::erase_if(orphans, [&](const Line& orphan) { return orphan.at < kept->first; });
        for (auto it = held.open.begin(); it != held.open.end();) {
            if (it->second < kept->first) {
                dropped.insert(*it);
                it = held.open.erase(it);
            } else {
                ++it;
            }
        }
        held.entries.erase(held.entries.begin(), kept);
        start = kept->first;
        trimmed = true;
    }
    return loaded;
}

Reader::Reader(Mac mac)
    : state_(std::make_unique<State>(std::move(mac)))
{
}

Reader::~Reader() = default;

Loaded Reader::newest(std::size_t count)
{
    State& s = *state_;
    // A clean-up cut short (killed, or the power cut) is settled first, as read() does: the lines
    // read then name what it left.
    CleanerJournal::settle(s.mac);
    const std::string file = path(s.mac);
    // Never through a link, and never waiting on a pipe in the file's place.
    struct stat info {};
    int error = 0;
    const Platform::Descriptor fd = Platform::openRegular(file, error, { .followLink = false }, info);
    if (error) {
        s.reset();
        return { {}, File::whyUnread(file, error) };
    }
    if (auto why = File::untrusted(info); !why.empty()) {
        s.reset();
        return { {}, std::move(why) };
    }
    File::makePrivate(file, info);

    if (s.opened(fd.get(), info))
        s.readAppended(fd.get(), static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0)));
    // Entries trimmed away are read anew; where a waiting line goes is looked for (readBack).
    if (s.trimmed && s.start > 0 && s.held.entries.size() <= count) {
        s.reset();
        return newest(count);
    }
    s.readBack(fd.get(), count);
    return s.answer(count);
}

bool Reader::hasOlder() const
{
    return state_->older;
}

} // namespace Quandril::History
