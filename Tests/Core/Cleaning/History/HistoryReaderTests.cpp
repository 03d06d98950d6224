// History read as one entry per clean-up, whether its lines came whole or item by item, and the
// reader that follows the file from its end giving what load() gives.

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "QuandrilCore/Cleaning/Cleaner.h"
#include "QuandrilCore/Cleaning/History/HistoryReader.h"
#include "QuandrilCore/Platform/Basics/IsoDate.h"
#include "Support/FakeMachine.h"

using namespace Quandril;
using Quandril::Testing::FakeMachine;
namespace fs = std::filesystem;

namespace {

// One entry: `run` "token.n" for a line of a run; `second` tells clean-ups apart.
HistoryEntry made(const std::string& id, int second, const std::string& run = {}, bool marker = false,
                  std::int64_t bytes = 10)
{
    // The time is a fixed base plus `second` seconds, so equal seconds give equal times. The one
    // relocated item's paths are built from the id, the second and the run, so lines of one run
    // differ in their items. The last field is set to true only for a marker line and left absent
    // otherwise.
    HistoryEntry entry { *Platform::parseIso8601("2025-03-04T05:06:07Z") + std::chrono::seconds(second),
                         id,
                         "Title of " + id,
                         Action::Kind::trash,
                         bytes,
                         { { "/Users/me/" + id + "/" + std::to_string(second) + run,
                             "/Users/me/.Trash/" + id + std::to_string(second) + run,
                             {},
                             {} } },
                         marker ? std::optional<bool>(true) : std::nullopt };
    // An empty `run` leaves the field absent rather than holding an empty string, which is how
    // lines without a run key are written.
    if (!run.empty())
        entry.run = run;
    return entry;
}

// Relies on encodeLine giving a value for every entry made here. The newline lets these strings be
// joined into a file of whole lines.
std::string encoded(const HistoryEntry& entry)
{
    return *History::encodeLine(entry) + "\n";
}

std::string line(const std::string& id, int second, const std::string& run = {}, bool marker = false,
                 std::int64_t bytes = 10)
{
    return encoded(made(id, second, run, marker, bytes));
}

// A marker line: of the run `putBack`, or as older versions wrote it, of none.
std::string marker(const std::string& id, int second, const std::string& putBack = {})
{
    // Without `putBack` this is the older marker, which the tests expect to undo the newest entry
    // of its id still in force.
    HistoryEntry entry = made(id, second, {}, true);
    if (!putBack.empty())
        entry.putBack = putBack;
    return encoded(entry);
}

// A "begin" line of the run's line `run`.
std::string begin(const std::string& id, int second, const std::string& run)
{
    // Zero bytes and the "begin" step. In "begin lines are no entries and move nothing", the entry
    // sums only its two item lines, 10 + 5 = 15.
    HistoryEntry entry = made(id, second, run, false, 0);
    entry.step = "begin";
    return encoded(entry);
}

// A line as another writer could write it: `word`, wherever it stands, with its first letter as a
// \u escape.
std::string escaped(std::string text, std::string_view word)
{
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04x", unsigned(static_cast<unsigned char>(word[0])));
    // Only the first character of each match is replaced by the six-char escape. The search
    // resumes at `at`, where the escape's backslash now stands, so the same match is not found
    // again.
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at))
        text.replace(at, 1, escape);
    return text;
}

// The line of a put-back stopped part way: of the run `putBack`, or as older versions wrote it.
std::string stopped(const std::string& id, int second, const std::string& putBack = {})
{
    // The put-back line lists every item of the entry as brought back. `putBack` names the run it
    // belongs to, or is left absent as in older lines.
    HistoryEntry entry = made(id, second);
    entry.back = entry.relocated;
    if (!putBack.empty())
        entry.putBack = putBack;
    return encoded(entry);
}

// Each entry as "id*" (undone), its relocation count and bytes.
std::vector<std::string> summary(const std::vector<HistoryEntry>& entries)
{
    // For example "a* 1 10": id a, undone, one relocated item, 10 bytes.
    std::vector<std::string> out;
    for (const auto& entry : entries)
        out.push_back(entry.id + (entry.isUndone() ? "*" : "") + " " + std::to_string(entry.relocated.size()) + " "
                      + std::to_string(entry.bytes));
    return out;
}

// Row two traced: t.1, t.2 and t.3 of a, with b between, join into one entry at the place of a's
// first line. It has 3 items and 10 + 10 + 5 = 25 bytes, and comes before b.
TEST(HistoryRuns, TheLinesOfOneCleanUpAreOneEntryUntilAMarkerLineOfItsID)
{
    const struct {
        const char* name;
        std::string text;
        std::vector<std::string> entries;
    } rows[] = {
        { "older lines, each whole", line("a", 1) + line("b", 2) + marker("a", 3), { "a* 1 10", "b 1 10", "a* 1 10" } },
        { "item by item, with others between",
          line("a", 1, "t.1") + line("b", 2) + line("a", 1, "t.2") + line("a", 1, "t.3", false, 5),
          { "a 3 25", "b 1 10" } },
        { "a marker line between begins another entry",
          line("a", 1, "t.1") + marker("a", 2) + line("a", 1, "t.2") + line("a", 1, "t.3"),
          { "a* 1 10", "a* 1 10", "a 2 20" } },
        { "another clean-up's token, or time, is another entry",
          line("a", 1, "t.1") + line("a", 1, "u.2") + line("a", 2, "t.2"),
          { "a 1 10", "a 1 10", "a 1 10" } },
        { "a line continuing no clean-up is one of its own", line("a", 1, "t.2") + line("a", 1, "t.3"), { "a 2 20" } },
        { "a damaged run key is a line of its own", line("a", 1, "t.1") + line("a", 1, "t.x"), { "a 1 10", "a 1 10" } },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Every row is parsed from its whole text at once.
        const auto entries = History::parse(row.text);
        EXPECT_EQ(summary(entries), row.entries);
        // Each entry's run is the token before the dot, "t" or "u", or a key starting with "old:"
        // for a line that had none.
        for (const auto& entry : entries)
            EXPECT_TRUE(entry.run == "t" || entry.run == "u" || entry.run.value_or("").rfind("old:", 0) == 0);
    }
}

// Each entry's run key: its token, or "old" for a key made from an older line's text.
std::vector<std::string> keys(const std::vector<HistoryEntry>& entries)
{
    // "none" stands for an absent run.
    std::vector<std::string> out;
    for (const auto& entry : entries)
        out.push_back(entry.run.value_or("").rfind("old:", 0) == 0 ? "old" : entry.run.value_or("none"));
    return out;
}

// Each run is an entry with a key of its own, and Put Back's marker lines undo only what they put back.
TEST(HistoryRuns, EachRunIsAnEntryAndAMarkerUndoesOnlyWhatItPutBack)
{
    const struct {
        const char* name;
        std::string text;
        std::vector<std::string> entries;
        std::vector<std::string> keys;
    } rows[] = {
        { "two runs of one finding, the second put back",
          line("a", 1, "t.1") + line("a", 2, "u.1") + marker("a", 3, "u"),
          { "a 1 10", "a* 1 10", "a* 1 10" },
          { "t", "u", "u" } },
        { "the first put back",
          line("a", 1, "t.1") + line("a", 2, "u.1") + marker("a", 3, "t"),
          { "a* 1 10", "a 1 10", "a* 1 10" },
          { "t", "u", "t" } },
        { "an older marker undoes the newest in force",
          line("a", 1) + line("a", 2, "t.1") + line("b", 3) + marker("a", 4),
          { "a 1 10", "a* 1 10", "b 1 10", "a* 1 10" },
          { "old", "t", "old", "old" } },
        { "older markers undo the newest in force in turn",
          line("a", 1) + line("a", 2) + line("a", 3) + marker("a", 4) + marker("a", 5),
          { "a 1 10", "a* 1 10", "a* 1 10", "a* 1 10", "a* 1 10" },
          {} },
        { "an older marker passes over a run already put back",
          line("a", 1) + line("a", 2, "t.1") + line("a", 3, "u.1") + marker("a", 4, "u") + marker("a", 5),
          { "a 1 10", "a* 1 10", "a* 1 10", "a* 1 10", "a* 1 10" },
          {} },
        { "a run put back twice undoes nothing more",
          line("a", 1) + line("a", 2, "t.1") + marker("a", 3, "t") + marker("a", 4, "t"),
          { "a 1 10", "a* 1 10", "a* 1 10", "a* 1 10" },
          {} },
        { "a stopped put-back's line goes with its run, in its entry's place",
          line("a", 1, "t.1") + stopped("a", 2, "t") + line("a", 3, "u.1"),
          { "a* 1 10", "a 1 10", "a 1 10" },
          { "t", "t", "u" } },
        { "and its marker undoes both",
          line("a", 1, "t.1") + stopped("a", 2, "t") + line("a", 3, "u.1") + marker("a", 4, "t"),
          { "a* 1 10", "a* 1 10", "a 1 10", "a* 1 10" },
          {} },
        { "an older stopped put-back's line takes the place of the entry it went on from",
          line("a", 1, "t.1") + line("a", 2) + stopped("a", 3),
          { "a 1 10", "a* 1 10", "a 1 10" },
          {} },
        { "and an older marker after it undoes both",
          line("a", 1, "t.1") + line("a", 2) + stopped("a", 3) + marker("a", 4),
          { "a 1 10", "a* 1 10", "a* 1 10", "a* 1 10" },
          {} },
        { "begin lines are no entries and move nothing",
          begin("a", 1, "t.1") + line("a", 1, "t.2") + begin("a", 1, "t.3") + line("a", 1, "t.4", false, 5)
              + begin("b", 2, "u.1"),
          { "a 2 15" },
          { "t" } },
        { "a marker of another run doesn't end a run",
          line("a", 1, "t.1") + marker("a", 2, "u") + line("a", 1, "t.2"),
          { "a 2 20", "a* 1 10" },
          { "t", "u" } },
        { "lines alike to the byte share their key",
          line("a", 1) + line("a", 1) + line("a", 2),
          { "a 1 10", "a 1 10", "a 1 10" },
          { "old", "old", "old" } },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto entries = History::parse(row.text);
        EXPECT_EQ(summary(entries), row.entries);
        // An empty `keys` column means that row's keys are not checked.
        if (!row.keys.empty()) {
            EXPECT_EQ(keys(entries), row.keys);
        }
    }
    // Keys of older lines tell them apart, and are the same on every reading.
    const auto alike = History::parse(line("a", 1) + line("a", 1) + line("a", 2));
    EXPECT_EQ(alike[0].run, alike[1].run);
    EXPECT_NE(alike[0].run, alike[2].run);
    EXPECT_EQ(History::parse(line("a", 2))[0].run, alike[2].run);
}

// What happens to the file before the reader is asked again.
struct Step {
    // Applied to the history file before the reader is asked.
    std::function<void(const std::string& file)> change;
    // Each value is a `count` passed to newest() after the change, in order.
    std::vector<std::size_t> counts;
};

void append(const std::string& file, const std::string& text)
{
    // Opening in append mode creates the file if it isn't there, which the first step of each row
    // relies on.
    std::FILE* out = std::fopen(file.c_str(), "ab");
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
}

Step adding(std::string text, std::vector<std::size_t> counts)
{
    // The text is moved into the lambda so the Step owns it after `adding` returns.
    return { [text = std::move(text)](const std::string& file) { append(file, text); }, std::move(counts) };
}

// Many clean-ups, some written item by item with their lines far apart (past the reader's blocks),
// some put back.
std::string years(int cleanups, int from = 0, int markerEvery = 17)
{
    // Clean-ups run from `from` through `from + cleanups - 1`, with `i` also used as the second.
    std::string text;
    for (int i = from; i < from + cleanups; ++i) {
        // Ids cycle through 13 values, so many clean-ups share an id.
        const std::string id = "id" + std::to_string(i % 13);
        const std::string token = "r" + std::to_string(i);
        // Every third clean-up starts a run with item .1, the rest are older whole lines.
        text += i % 3 == 0 ? line(id, i, token + ".1") : line(id, i);
        // The run begun 600 clean-ups earlier gets its .2 line here. At i = 600 that is r0.2 of
        // id0 at second 0, so its lines lie far apart.
        if (i % 3 == 0 && i >= 600)
            text += line("id" + std::to_string((i - 600) % 13), i - 600, "r" + std::to_string(i - 600) + ".2");
        // Likewise .3 lines come 1500 clean-ups after their run began.
        if (i % 3 == 0 && i >= 1500)
            text += line("id" + std::to_string((i - 1500) % 13), i - 1500, "r" + std::to_string(i - 1500) + ".3");
        // An older marker (no putBack) for this clean-up's id. With the default 17 that is at i =
        // 5, 22, 39 and so on.
        if (i % markerEvery == 5)
            text += marker("id" + std::to_string(i % 13), i);
    }
    return text;
}

// Runs of a few findings, each line named by a "begin" first, some lines of a run far apart, some
// runs put back by their run, some by older markers, some stopped part way.
std::string runs(int count, int from = 0)
{
    // Ids cycle through 7 values and each run is a begin line for .1 and then item .2.
    std::string text;
    for (int i = from; i < from + count; ++i) {
        const std::string id = "id" + std::to_string(i % 7);
        const std::string token = "r" + std::to_string(i);
        text += begin(id, i, token + ".1") + line(id, i, token + ".2");
        // For even i from 300, the run from 300 clean-ups back gets a further begin .3 and item
        // .4.
        if (i >= 300 && i % 2 == 0) {
            const int j = i - 300;
            const std::string earlier = "id" + std::to_string(j % 7), run = "r" + std::to_string(j);
            text += begin(earlier, j, run + ".3") + line(earlier, j, run + ".4");
        }
        // The named run differs from r{i} by a multiple of 7, so it always has this clean-up's id.
        // i = 15 names r15 itself, and i = 26 names r12 (26 % 3 = 2, 26 − 14 = 12), both of id5.
        if (i % 11 == 4)
            text += marker(id, i, "r" + std::to_string(i - 7 * (i % 3)));
        // A put-back stopped part way, of this run.
        if (i % 23 == 9)
            text += stopped(id, i, token);
        // An older marker, naming no run.
        if (i % 29 == 13)
            text += marker(id, i);
        // An older stopped put-back, naming no run.
        if (i % 31 == 2)
            text += stopped(id, i);
    }
    return text;
}

// Runs with lines before and after years of others: one whose first line has its key escaped, three
// with a marker line between (one with "undone" escaped), one whose last line has another time.
std::string yearsBetweenRunLines()
{
    // Escaping the "Q" of "Qx" makes the first line's key match Qx.2 only once the reader decodes
    // JSON escapes. Qt.4 has second 10 rather than 1, so it is an entry of its own by the time
    // rule.
    return line("t", 1, "Qt.1") + escaped(line("x", 3, "Qx.1"), "Qx") + line("u", 4, "Qu.1") + line("v", 5, "Qv.1")
        + line("y", 6, "Qy.1") + years(3000) + line("t", 1, "Qt.2") + marker("u", 7, "Qu") + marker("v", 8)
        + escaped(marker("y", 9), "undone") + years(3000, 3000) + line("t", 1, "Qt.3") + line("x", 3, "Qx.2")
        + line("u", 4, "Qu.2") + line("v", 5, "Qv.2") + line("y", 6, "Qy.2") + line("t", 10, "Qt.4") + line("a", 11);
}

// Runs whose keys hold what JSON escapes, as this writer and others write them (a slash escaped, spaces
// about the colon), their first lines before years of others and their last lines after.
std::string oddKeysAcrossYears()
{
    // The slash after "Qa" becomes "\/", which JSON reads as a plain slash. The search goes on
    // from at + 1 so it moves past each match.
    std::string slashEscaped = line("w", 2, "Qa/b.1");
    for (auto at = slashEscaped.find("Qa/b"); at != std::string::npos; at = slashEscaped.find("Qa/b", at + 1))
        slashEscaped.replace(at + 2, 1, "\\/");
    std::string spaced = line("v", 5, "Q v.1");
    // The six characters `"run":` become `"run" :\t`, whitespace that JSON allows around the
    // colon.
    spaced.replace(spaced.find("\"run\":"), 6, "\"run\" :\t");
    // A quote, a backslash, a newline, a control character and a bare slash. encodeLine escapes
    // these as it writes them.
    const std::vector<std::string> keys = { "Q\"q", "Q\\b", "Q\nn", "Q\001c", "Q/" };
    std::string first = slashEscaped + spaced, last;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        first += line("k" + std::to_string(i), int(i), keys[i] + ".1");
        last += line("k" + std::to_string(i), int(i), keys[i] + ".2");
    }
    return first + years(3000) + line("w", 2, "Qa/b.2") + line("v", 5, "Q v.2") + last + line("a", 11, "Q/.1");
}

// Runs begun one after another over years of others, each going on at the end.
std::string spreadRuns(int count)
{
    // Run i begins with S{i}.1 and is followed by 100 clean-ups starting at second 100·i, so the
    // years don't repeat seconds. Every run's .2 line comes after all of them.
    std::string first, last;
    for (int i = 0; i < count; ++i) {
        first += begin("s" + std::to_string(i % 5), i, "S" + std::to_string(i) + ".1") + years(100, 100 * i);
        last += line("s" + std::to_string(i % 5), i, "S" + std::to_string(i) + ".2");
    }
    return first + last;
}

// One reader is kept through a row's steps, so it must follow appends, a replaced file and a file
// cut short, not only a fresh read.
TEST(HistoryReader, GivesTheNewestEntriesAsLoadDoes)
{
    const struct {
        const char* name;
        std::vector<Step> steps;
    } rows[] = {
        { "appended lines, markers and further items of a clean-up already given",
          { adding(line("a", 1, "t.1") + line("b", 2) + line("c", 3), { 2, 10 }),
            adding(line("a", 1, "t.2") + marker("b", 4) + line("d", 5), { 2, 3, 10 }),
            adding(line("a", 1, "t.3") + marker("a", 6) + line("a", 1, "t.4"), { 1, 10 }) } },
        { "item lines across block edges", { adding(years(2400), { 1, 7, 150, 700, 5000 }) } },
        { "further items of a clean-up older than those held",
          { adding(years(900, 0, 101), { 5 }),
            adding(years(1, 5000) + line("id0", 858, "r858.2") + line("id1", 66, "r66.3") + marker("id2", 9000),
                   { 5, 400, 2000 }) } },
        { "runs put back by their run and by older markers, appended as they come",
          { adding(line("a", 1, "t.1") + line("a", 2, "u.1") + line("b", 3), { 1, 10 }),
            adding(marker("a", 4, "t") + begin("a", 2, "u.2"), { 2, 10 }),
            adding(line("a", 2, "u.2") + stopped("a", 5) + marker("a", 6), { 1, 3, 10 }),
            adding(line("a", 7, "v.1") + stopped("a", 8, "v") + marker("a", 9, "v") + marker("a", 10), { 2, 10 }) } },
        { "runs with begin lines across block edges", { adding(runs(1200), { 1, 9, 120, 600, 5000 }) } },
        { "runs appended to a file read from its end",
          { adding(runs(700), { 4 }),
            adding(runs(40, 700) + marker("id3", 10) + marker("id4", 11, "r662"), { 4, 300, 5000 }) } },
        { "a run spread over years, killed and settled at the end, then going on; one whose key has a slash",
          { adding(begin("s", 0, "Qs.1") + line("w", 2, "Qa/b.1") + years(3000) + begin("s", 0, "Qs.2")
                       + years(3000, 3000) + line("s", 0, "Qs.3") + line("w", 2, "Qa/b.2"),
                   { 0, 1, 4, 300 }),
            adding(line("s", 0, "Qs.4") + line("a", 1) + line("s", 1, "Qs.5") + line("w", 2, "Qa/b.3"), { 1, 3 }) } },
        { "later lines of runs that began years back: going with their entry, or after its end",
          { adding(yearsBetweenRunLines(), { 40, 9000, 1, 5 }),
            adding(line("t", 1, "Qt.5") + line("t", 10, "Qt.6") + line("u", 4, "Qu.3"), { 1, 6, 12 }) } },
        { "runs whose keys hold a slash, a quote, a backslash or a control character, however written",
          { adding(oddKeysAcrossYears(), { 1, 8, 300 }) } },
        { "runs begun across years of others, all going on at the end", { adding(spreadRuns(40), { 1, 40, 900 }) } },
        { "a replaced file",
          { adding(years(40), { 5 }),
            { [](const std::string& file) {
                 // The new file is written beside the old one and renamed over it, so the reader
                 // sees a different file rather than added bytes.
                 const std::string other = file + ".new";
                 append(other, line("x", 1) + line("y", 2));
                 fs::rename(other, file);
             },
              { 5 } } } },
        { "a file cut short",
          { adding(years(40), { 5 }),
            { [](const std::string& file) { fs::resize_file(file, 0); }, { 5 } },
            adding(line("z", 1), { 5 }) } },
        { "damaged lines",
          { adding(line("a", 1) + "{not json\n\xff\xfe\n\n" + line("b", 2, "t.1") + "garbage\n" + line("b", 2, "t.2"),
                   { 1, 5 }) } },
        { "a line cut short at the end shows once it is whole",
          { adding(line("a", 1) + line("b", 2).substr(0, 30), { 5 }), adding(line("b", 2).substr(30), { 5 }),
            adding(line("c", 3), { 1, 5 }) } },
    };
    // A fresh FakeMachine per row keeps each row's history file apart.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeMachine machine;
        const Mac mac = machine.mac();
        const std::string file = History::path(mac);
        fs::create_directories(fs::path(file).parent_path());
        // The reader is made before any step, when the history file doesn't exist yet.
        History::Reader reader(mac);
        for (std::size_t step = 0; step < row.steps.size(); ++step) {
            row.steps[step].change(file);
            // load() is the reference: reversed, it lists entries newest first, as newest() does.
            auto expected = History::load(mac);
            std::reverse(expected.begin(), expected.end());
            for (const std::size_t count : row.steps[step].counts) {
                SCOPED_TRACE("step " + std::to_string(step) + ", newest " + std::to_string(count));
                const auto got = reader.newest(count);
                // min() stops the slice at the end when `count` exceeds the entries there are.
                // With 3 entries, newest(10) is compared with all 3.
                const std::vector<HistoryEntry> newest(expected.begin(),
                                                       expected.begin()
                                                           + std::ptrdiff_t(std::min(count, expected.size())));
                EXPECT_EQ(summary(got.entries), summary(newest));
                // Full equality catches what the summary leaves out, such as times, titles and run
                // keys.
                EXPECT_TRUE(got.entries == newest);
                EXPECT_EQ(got.whyNot, "");
                // hasOlder() is true exactly when more entries exist than the count just asked
                // for.
                EXPECT_EQ(reader.hasOlder(), expected.size() > count);
            }
        }
    }
}

TEST(HistoryReader, NeverFollowsALinkNorWaitsOnAPipe)
{
    for (const bool pipe : { false, true }) {
        FakeMachine machine;
        const Mac mac = machine.mac();
        const std::string file = History::path(mac);
        fs::create_directories(fs::path(file).parent_path());
        // The link's target holds a readable line, so an empty result shows the link was not
        // followed.
        const std::string elsewhere = machine.at("~/elsewhere.jsonl");
        append(elsewhere, line("a", 1));
        // A FIFO in the false case would need no writer to exist for a blocking open, so a reader
        // that waited on it would hang the test.
        ASSERT_EQ(pipe ? ::mkfifo(file.c_str(), 0600) : ::symlink(elsewhere.c_str(), file.c_str()), 0);
        History::Reader reader(mac);
        const auto got = reader.newest(5);
        EXPECT_EQ(got.entries, std::vector<HistoryEntry> {});
        // The reader must refuse with the same words as read(), and give no entries.
        EXPECT_EQ(got.whyNot, History::read(mac).whyNot);
        EXPECT_NE(got.whyNot, "");
    }
}

} // namespace
