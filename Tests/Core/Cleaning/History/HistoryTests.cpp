// History's lines and entries: how each is written and read back, how the file loads, and what
// Put Back is offered for.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "QuandrilCore/Cleaning/Cleaner.h"
#include "QuandrilCore/Platform/Basics/IsoDate.h"
#include "QuandrilCore/Platform/FileSystem/AtPath.h"
#include "QuandrilCore/Platform/FileSystem/Files.h"
#include "QuandrilCore/Platform/FileSystem/PathText.h"
#include "Support/CaseName.h"
#include "Support/FakeMachine.h"
#include "Support/HistoryLines.h"
#include "Support/OwnMounts.h"
#include "Support/SystemState.h"
#include "Support/Unprivileged.h"

using namespace Quandril;
using Quandril::Testing::at;
using Quandril::Testing::CaseNamed;
using Quandril::Testing::entry;
using Quandril::Testing::FakeMachine;
using Quandril::Testing::ids;
using Quandril::Testing::line;
using Quandril::Testing::readFile;
using Quandril::Testing::writeFile;

namespace {

// Parses an ISO-8601 text to whole seconds and dereferences the result unchecked, so every caller
// must pass a date that parses; the cases use it for a relocation's "modified" time.
std::chrono::sys_seconds second(const char* text)
{
    return *Platform::parseIso8601Seconds(text);
}

// ---- Encoding ----

struct EncodingCase {
    const char* name;
    HistoryEntry value;
    // Fragments that must each appear somewhere in the encoded line, usually a key together with
    // its value in the exact order written.
    std::vector<std::string> contains;
    // Texts that must not appear at all, which shows that optional fields left unset are left out
    // of the line rather than written as null or false.
    std::vector<std::string> lacks;
};

class HistoryEncoding : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(HistoryEncoding, WritesOneCompactLineThatReadsBackTheSame)
{
    const auto& row = GetParam();
    // The result is tested before it is dereferenced, so a case whose entry can't be encoded fails
    // here instead of reading an empty value.
    const auto encoded = History::encodeLine(row.value);
    ASSERT_TRUE(encoded);
    // History holds one entry per line, so a raw line feed inside a line would split the entry in
    // two; line feeds in paths must come out escaped.
    EXPECT_EQ(encoded->find('\n'), std::string::npos);
    for (const auto& text : row.contains)
        EXPECT_NE(encoded->find(text), std::string::npos) << text << " in " << *encoded;
    for (const auto& text : row.lacks)
        EXPECT_EQ(encoded->find(text), std::string::npos) << text << " in " << *encoded;
    // Every slash is escaped.
    for (std::size_t i = encoded->find('/'); i != std::string::npos; i = encoded->find('/', i + 1))
        EXPECT_EQ((*encoded)[i - 1], '\\') << *encoded;
    // The decoded line must equal the whole entry, including fields that no fragment above checks.
    EXPECT_EQ(History::decodeLine(*encoded), row.value);
}

// Each case is one entry together with the fragments its line must contain and must not contain.
// The last-second case places "at" at 2262-04-11T23:47:16Z, which the line tests show is the
// latest time read back. Its "modified" times, which are sys_seconds, reach year 9999 and still
// encode. The largest-size case uses the largest int64 value for bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, HistoryEncoding,
    ::testing::Values(
        EncodingCase {
            "no relocations",
            entry("app-caches"),
            { R"("relocated":[])", R"("at":"2025-03-04T05:06:07Z")", R"("action":"trash")", R"("bytes":1234)" },
            { "undone" } },
        EncodingCase { "plain relocation",
                       entry("x", { { "/Users/me/a b", "/Users/me/.Trash/a b", std::nullopt, std::nullopt } }),
                       { R"({"from":"\/Users\/me\/a b","to":"\/Users\/me\/.Trash\/a b"})" },
                       { "link", "parked", "kind", "size", "modified", "deletionDate", "recordWritten", "made",
                         "madeIdentities", "back" } },
        EncodingCase {
            "what the item in the Trash was",
            entry("x",
                  { { "/a", "/T/a", std::nullopt, std::nullopt, "folder", 4096, second("2024-01-02T03:04:05Z") } }),
            { R"("to":"\/T\/a","kind":"folder","size":4096,"modified":"2024-01-02T03:04:05Z"})" },
            {} },
        EncodingCase { "the Trash's record of the item",
                       entry("x",
                             { { "/a", "/T/a", std::nullopt, std::nullopt, "file", 9, second("2024-01-02T03:04:05Z"),
                                 "2024-01-02T12:04:06", "1704164646.123456789" } }),
                       { R"("deletionDate":"2024-01-02T12:04:06","recordWritten":"1704164646.123456789"})" },
                       {} },
        EncodingCase { "the folders a move made, each with what it was",
                       [] {
                           // A relocation that had to create folders records them in "made", with
                           // one identity text per folder in "madeIdentities".
                           HistoryEntry moved = entry("x", { { "/a", "/D/M/a", std::nullopt, std::nullopt } });
                           moved.relocated.front().made = std::vector<std::string> { "/D/M" };
                           moved.relocated.front().madeIdentities = std::vector<std::string> { "2049:12:17.000000001" };
                           return moved;
                       }(),
                       { R"("made":["\/D\/M"],"madeIdentities":["2049:12:17.000000001"]})" },
                       {} },
        EncodingCase { "a put-back stopped part way",
                       [] {
                           HistoryEntry stopped = entry("x", { { "/b", "/T/b", std::nullopt, std::nullopt } });
                           // A put-back that stopped part way keeps only the items already
                           // returned in "back", and writes no "lost" key.
                           stopped.back = std::vector<Relocation> { { "/T/a", "/a", std::nullopt, std::nullopt } };
                           return stopped;
                       }(),
                       { R"("back":[{"from":"\/T\/a","to":"\/a"}])" },
                       { "undone", "lost" } },
        EncodingCase { "a put-back that found items that can't come back",
                       [] {
                           HistoryEntry rest = entry("x", { { "/b", "/T/b", std::nullopt, std::nullopt } });
                           // An empty "back" is still written as [], because it is set rather than
                           // absent; "lost" here repeats the relocated item.
                           rest.back = std::vector<Relocation> {};
                           rest.lost = rest.relocated;
                           return rest;
                       }(),
                       { R"("back":[],"lost":[{"from":"\/b","to":"\/T\/b"}])" },
                       { "undone" } },
        EncodingCase {
            "the last second of the clock, and files modified beyond it",
            HistoryEntry { at("2262-04-11T23:47:16Z"),
                           "t",
                           "T",
                           Action::Kind::trash,
                           1,
                           { { "/a", "/T/a", std::nullopt, std::nullopt, "file", 1, second("2262-04-12T00:00:00Z") },
                             { "/b", "/T/b", std::nullopt, std::nullopt, "file", 1, second("2300-01-01T00:00:00Z") },
                             { "/c", "/T/c", std::nullopt, std::nullopt, "file", 1, second("9999-12-31T23:59:59Z") } },
                           std::nullopt },
            { R"("at":"2262-04-11T23:47:16Z")", R"("modified":"2262-04-12T00:00:00Z")",
              R"("modified":"2300-01-01T00:00:00Z")", R"("modified":"9999-12-31T23:59:59Z")" },
            {} },
        EncodingCase { "link and parked flags",
                       entry("x", { { "/a", "/V/b", true, std::nullopt }, { "/c", "/V/d", std::nullopt, true } }),
                       { R"("link":true)", R"("parked":true)" },
                       {} },
        EncodingCase { "marker line", entry("x", {}, true), { R"("undone":true)" }, {} },
        EncodingCase {
            "quotes, backslashes and non-ASCII",
            entry("q",
                  { { "/Users/me/\"Café\" \\ 1\n2", "/Users/me/.Trash/Cafe\xCC\x81", std::nullopt, std::nullopt } }),
            { R"(\"Café\" \\ 1\n2)" },
            {} },
        EncodingCase { "delete with the largest size",
                       HistoryEntry { at("1999-12-31T23:59:59Z"),
                                      "d",
                                      "D",
                                      Action::Kind::delete_,
                                      9'223'372'036'854'775'807,
                                      {},
                                      std::nullopt },
                       { R"("action":"delete")", "9223372036854775807", "1999-12-31T23:59:59Z" },
                       {} }),
    CaseNamed {});

TEST(HistoryEncoding, RefusesTextsThatAreNotUTF8)
{
    // Each text breaks UTF-8 in its own way: a lone Latin-1 byte 0xE9, the byte 0xFF, which never
    // occurs in UTF-8, and a lead byte 0xC3 with no continuation byte after it.
    const std::vector<HistoryEntry> broken {
        entry("x", { { "/Users/me/caf\xE9", "/Users/me/.Trash/caf\xE9", std::nullopt, std::nullopt } }),
        entry("x", { { "/Users/me/a", "/Users/me/.Trash/\xFF", std::nullopt, std::nullopt } }),
        entry("id\xC3"),
    };
    for (const auto& value : broken) {
        // isRecordable and encodeLine must agree in refusing, so no caller can slip such an entry
        // past one check but not the other.
        EXPECT_FALSE(History::isRecordable(value));
        EXPECT_FALSE(History::encodeLine(value));
    }
}

// A line History couldn't read back would lose every item of its clean-up: it is never written.
TEST(HistoryEncoding, NeverWritesALineThatWouldntReadBack)
{
    using namespace std::chrono;
    FakeMachine machine;
    const Mac mac = machine.mac();
    // The file is seeded with one line so the test can show that a refused append leaves it byte
    // for byte as it was.
    writeFile(History::path(mac), line(entry("kept")));
    // Both entries hold valid UTF-8, yet neither can be written as a date that reads back: a year
    // 10000 "modified" time and TimePoint::min for "at".
    const std::vector<HistoryEntry> unreadable {
        entry("x",
              { { "/a", "/T/a", std::nullopt, std::nullopt, "file", 1, sys_days(year(10000) / 1 / 1) + seconds(0) } }),
        HistoryEntry { TimePoint::min(), "y", "Y", Action::Kind::trash, 1, {}, std::nullopt },
    };
    for (const auto& value : unreadable) {
        // isRecordable looks only at the texts, so it accepts both entries; encodeLine is what
        // catches the dates.
        EXPECT_TRUE(History::isRecordable(value));
        EXPECT_FALSE(History::encodeLine(value));
        // append reports the refusal through whyNot and writes nothing.
        EXPECT_EQ(History::append(value, mac).whyNot, "its line wouldn't read back");
    }
    EXPECT_EQ(readFile(History::path(mac)), line(entry("kept")));
}

// ---- Reading lines ----

struct LineCase {
    const char* name;
    std::string text;
    // Whether decodeLine must give an entry for this text.
    bool readable;
};

class HistoryLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(HistoryLine, ReadsOnlyCompleteEntries)
{
    EXPECT_EQ(History::decodeLine(GetParam().text).has_value(), GetParam().readable) << GetParam().text;
}

// A minimal complete line with every required key and unescaped slashes; the cases take it apart
// with replaced().
const std::string good
    = R"({"at":"2025-03-04T05:06:07Z","id":"a","title":"A","action":"trash","bytes":5,"relocated":[{"from":"/x","to":"/Users/me/.Trash/x"}]})";

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    // Only the first match of from is replaced. from must occur in text, because find would
    // otherwise return npos and replace would throw std::out_of_range.
    text.replace(text.find(from), from.size(), to);
    return text;
}

// Plain and escaped slashes both read. Unknown keys are ignored, while a missing required key, an
// unknown action, fractional bytes, a date without a zone, a non-boolean "undone" or bad UTF-8
// anywhere make the line unreadable. Dates are accepted up to 2262-04-11T23:47:16Z and refused in
// years 1500 and 2300.
INSTANTIATE_TEST_SUITE_P(
    Cases, HistoryLine,
    ::testing::Values(
        LineCase { "plain slashes", good, true },
        LineCase { "escaped slashes",
                   replaced(replaced(good, "\"/x\"", R"("\/x")"), "/Users/me/.Trash/x", R"(\/Users\/me\/.Trash\/x)"),
                   true },
        LineCase { "with its line feed", good + "\n", true },
        LineCase { "link and parked may be null", replaced(good, "\"to\"", "\"link\":null,\"parked\":false,\"to\""),
                   true },
        LineCase { "unknown keys ignored", replaced(good, "\"id\"", "\"extra\":[1,2],\"id\""), true },
        LineCase { "invalid UTF-8 in a text", replaced(good, "\"A\"", "\"A\xFF\""), false },
        LineCase { "invalid UTF-8 outside texts", good + "\xC3", false }, LineCase { "not JSON", "hello", false },
        LineCase { "truncated", good.substr(0, good.size() - 5), false },
        LineCase { "an array", "[" + good + "]", false },
        LineCase { "missing relocated", replaced(good, R"(,"relocated":[{"from":"/x","to":"/Users/me/.Trash/x"}])", ""),
                   false },
        LineCase { "missing at", replaced(good, R"("at":"2025-03-04T05:06:07Z",)", ""), false },
        LineCase { "relocation without to", replaced(good, R"(,"to":"/Users/me/.Trash/x")", ""), false },
        LineCase { "unknown action", replaced(good, "\"trash\"", "\"shred\""), false },
        LineCase { "fractional bytes", replaced(good, "\"bytes\":5", "\"bytes\":5.5"), false },
        LineCase { "date without zone", replaced(good, "07Z", "07"), false },
        LineCase { "year 1500", replaced(good, "2025-03-04", "1500-03-04"), false },
        LineCase { "year 2300", replaced(good, "2025-03-04", "2300-03-04"), false },
        LineCase { "last second the clock holds", replaced(good, "2025-03-04T05:06:07", "2262-04-11T23:47:16"), true },
        LineCase { "undone as text", replaced(good, "\"id\"", "\"undone\":\"yes\",\"id\""), false }),
    CaseNamed {});

// ---- Loading the file ----

struct LoadCase {
    const char* name;
    std::string content;
    // For example {"a", "b*"}: a plain entry a, then an entry b that has been undone.
    std::vector<std::string> expected; // ids in order, "*" after an undone one
};

class HistoryLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(HistoryLoad, KeepsEveryReadableLineInOrder)
{
    FakeMachine machine;
    // The file is written at its literal place under Application Support, which ties load() to
    // that fixed path.
    writeFile(machine.at("~/Library/Application Support/Quandril/history.jsonl"), GetParam().content);
    EXPECT_EQ(ids(History::load(machine.mac())), GetParam().expected);
}

// Worked marker case: the lines are a, b, a, marker a, a. The marker undoes the third line, the
// newest a before it, and not the first. The marker itself loads as undone too, and the last a
// comes after it so it stays in force, giving a, b, a*, a*, a.
INSTANTIATE_TEST_SUITE_P(
    Cases, HistoryLoad,
    ::testing::Values(
        LoadCase { "blank lines and junk between entries",
                   "\n" + line(entry("a")) + "\n\nnot json\n" + line(entry("b")) + "\n",
                   { "a", "b" } },
        LoadCase { "one invalid UTF-8 byte costs only its own line",
                   line(entry("a")) + replaced(line(entry("b")), "Some", "S\xFEome") + line(entry("c")),
                   { "a", "c" } },
        LoadCase { "a line with a missing key is skipped",
                   line(entry("a")) + replaced(good, ",\"bytes\":5", "") + "\n" + line(entry("c")),
                   { "a", "c" } },
        LoadCase {
            "last line without its line feed", line(entry("a")) + *History::encodeLine(entry("b")), { "a", "b" } },
        LoadCase { "an older marker undoes the newest entry of its id in force before it",
                   line(entry("a")) + line(entry("b")) + line(entry("a")) + line(entry("a", {}, true))
                       + line(entry("a")),
                   { "a", "b", "a*", "a*", "a" } },
        LoadCase { "lone marker", line(entry("m", {}, true)), { "m*" } },
        LoadCase { "undone false is not a marker", line(entry("a")) + line(entry("a", {}, false)), { "a", "a" } },
        LoadCase { "empty file", "", {} }),
    CaseNamed {});

TEST(HistoryLoad, MissingOrUnreadableFileIsEmpty)
{
    FakeMachine machine;
    // A missing file gives an empty history rather than an error.
    EXPECT_TRUE(History::load(machine.mac()).empty());
    Testing::makeFolders(History::path(machine.mac())); // a folder where the file should be
    EXPECT_TRUE(History::load(machine.mac()).empty());
}

// ---- Appending ----

TEST(HistoryAppend, FirstAppendMakesTheFolderAndOneLineThatLoadsBack)
{
    FakeMachine machine;
    const Mac mac = machine.mac();
    // The path is the home's Application Support folder under the fake machine's root.
    EXPECT_EQ(History::path(mac), machine.root() + "/Users/me/Library/Application Support/Quandril/history.jsonl");
    const auto value = entry("a", { { machine.at("~/x"), machine.at("~/.Trash/x"), std::nullopt, std::nullopt } });
    EXPECT_TRUE(History::append(value, mac));
    // The first append also creates the missing folders, and the file then holds exactly the one
    // encoded line with its line feed.
    EXPECT_EQ(readFile(History::path(mac)), line(value));
    const auto marker = entry("a", value.relocated, true);
    EXPECT_TRUE(History::append(marker, mac));
    // Lines written without a run read with a key of their own text's, one for each.
    const auto loaded = History::load(mac);
    ASSERT_EQ(loaded.size(), 2u);
    // The expected entries copy their run keys from the loaded ones because load generates those
    // keys. The first entry is expected to be undone because the marker line after it names the
    // same id.
    auto first = value, put = marker;
    first.undone = true;
    first.run = loaded[0].run;
    put.run = loaded[1].run;
    EXPECT_EQ(loaded, (std::vector<HistoryEntry> { first, put }));
    // rfind with position 0 is a prefix test here, so this checks that the key starts with "old:".
    EXPECT_EQ(first.run.value_or("").rfind("old:", 0), 0u);
    EXPECT_NE(first.run, put.run);
}

TEST(HistoryAppend, NeverWritesALineThatWouldReadBackWrong)
{
    FakeMachine machine;
    const Mac mac = machine.mac();
    const std::string before = line(entry("a"));
    writeFile(History::path(mac), before);
    // The path holds 0xE9 on its own, which is not UTF-8, so append refuses and the existing line
    // must remain untouched.
    EXPECT_FALSE(
        History::append(entry("b", { { machine.at("~/caf\xE9"), machine.at("~/.Trash/caf\xE9"), {}, {} } }), mac));
    EXPECT_EQ(readFile(History::path(mac)), before);
}

TEST(HistoryAppend, ALineLeftUnfinishedDoesNotSwallowTheNext)
{
    FakeMachine machine;
    const Mac mac = machine.mac();
    // The file ends with 40 bytes of an unfinished line and no line feed. append must start its
    // entry on a fresh line, so load drops the fragment and reads both a and b.
    writeFile(History::path(mac), line(entry("a")) + good.substr(0, 40));
    EXPECT_TRUE(History::append(entry("b"), mac));
    EXPECT_EQ(ids(History::load(mac)), (std::vector<std::string> { "a", "b" }));
}

// ---- Clean results ----

TEST(CleanResultJson, RoundTripsAndIsStrict)
{
    // The fields are id, title, status, detail, bytes and one relocation flagged as a link.
    const CleanResult result { "id",     "Title", CleanResult::Status::wouldDo,
                               "Would.", 7,       { { "/a", "/b", true, std::nullopt } } };
    const auto json = toJson(result);
    // The status is written as its case name in text.
    EXPECT_EQ(json["status"], "wouldDo");
    EXPECT_EQ(Json::decodeAs<CleanResult>(json), result);
    // Each of the six keys is required: removing any single one must make decoding throw instead
    // of filling in a default.
    for (const char* key : { "id", "title", "status", "detail", "bytes", "relocated" }) {
        auto missing = json;
        missing.erase(key);
        EXPECT_THROW(Json::decodeAs<CleanResult>(missing), Json::DecodeError) << key;
    }
    auto unknown = json;
    unknown["status"] = "maybe";
    EXPECT_THROW(Json::decodeAs<CleanResult>(unknown), Json::DecodeError);
    // rawValue and cleanStatusFromRaw must round-trip every one of the four statuses.
    for (auto status : { CleanResult::Status::done, CleanResult::Status::wouldDo, CleanResult::Status::refused,
                         CleanResult::Status::failed })
        EXPECT_EQ(cleanStatusFromRaw(rawValue(status)), status);
}

TEST(HistoryPutBackOffer, OnlyEntriesInForceWithSomethingToBringBack)
{
    Testing::TempDir home;
    const std::string u = home.path();
    // This target sits in the desktop Trash under the temporary home; the copy goes to a drive
    // folder and is not parked.
    const Relocation trashed { u + "/a", u + "/.local/share/Trash/files/a", std::nullopt, std::nullopt };
    const Relocation copied { u + "/a", "/Volumes/B/Moved from Mac/a", std::nullopt, std::nullopt };
    const Mac mac { "", u, std::nullopt };
    // With XDG_DATA_HOME unset, the desktop Trash is looked for under home/.local/share, which is
    // where trashed points.
    Testing::ScopedEnv data("XDG_DATA_HOME", std::nullopt);
    // The trashed item must exist, since offersPutBack only offers what is still there.
    writeFile(trashed.to, "a");
    // No relocations means nothing to bring back. A copy alone, or an entry already undone, offers
    // nothing either, but one trashed item among others is enough.
    EXPECT_FALSE(History::offersPutBack(entry("deleted for good"), mac));
    EXPECT_FALSE(History::offersPutBack(entry("copy only", { copied }), mac));
    EXPECT_FALSE(History::offersPutBack(entry("undone", { trashed }, true), mac));
    EXPECT_TRUE(History::offersPutBack(entry("x", { copied, trashed }), mac));
}

// Only what the engine itself put in the user's Trash or parked in a drive's parking folder counts,
// judged on the path as written: a line changed by hand or a folder that merely looks like a Trash
// offers nothing to bring back. Of those, what is there is offered; a place whose folder is gone
// (a drive Trash at "/", which no test makes) holds nothing. Asked for all entries at once, each
// answer is the same.
TEST(HistoryPutBackOffer, OnlyTheUsersTrashAndADrivesParkingFolder)
{
    Testing::TempDir notATop, home;
    const std::string uid = std::to_string(::getuid());
    const std::string u = home.path();
    Testing::FakeMachine machine;
    // Drive B is mounted at /Volumes/B on the fake machine, which makes its parking folders count
    // as a drive's.
    machine.drive("B", "/Volumes/B", 1000, 500);
    const Mac fake = machine.mac();
    const Mac live { "", u, std::nullopt };
    Testing::ScopedEnv data("XDG_DATA_HOME", std::nullopt);
    // This lambda shadows Testing::at so the rows can spell paths the way they are displayed on
    // the fake machine.
    const auto at = [&](std::string_view display) { return machine.at(display); };
    const struct {
        const char* name;
        // Held by reference so that each row can later be sorted by identity into the fake batch
        // or the live batch.
        const Mac& mac;
        Relocation relocation;
        bool offered;
    } rows[] = {
        { "fake Trash", fake, { at("~/a"), at("~/.Trash/a"), {}, {} }, true },
        { "deep in the fake Trash", fake, { at("~/a"), at("~/.Trash/f/a"), {}, {} }, true },
        { "the fake Trash itself", fake, { at("~/a"), at("~/.Trash"), {}, {} }, false },
        { "out of the Trash by ..",
          fake,
          { at("~/Desktop/r"), at("~/.Trash/../Documents/report.txt"), {}, {} },
          false },
        { "doubled slash", fake, { at("~/a"), at("~/.Trash//a"), {}, {} }, false },
        { "back to a place by ..", fake, { at("~/Documents/../../../../etc/x"), at("~/.Trash/x"), {}, {} }, false },
        { "back outside the fake machine", fake, { "/etc/x", at("~/.Trash/x"), {}, {} }, false },
        { "a desktop Trash on a fake machine", fake, { at("~/a"), at("~/.local/share/Trash/files/a"), {}, {} }, false },
        { "a .Trash folder on a drive",
          fake,
          { at("~/P/.Trash/s"), at("/Volumes/B/Moved from Mac/P/.Trash/s"), {}, {} },
          false },
        { "a .Trashes folder", fake, { at("~/a"), at("/Volumes/B/.Trashes/501/a"), {}, {} }, false },
        { "parked from iCloud", fake, { at("~/a"), at("/Volumes/B/Removed from iCloud/a"), {}, true }, true },
        { "parked as moved", fake, { at("~/a"), at("/Volumes/B/Moved from Mac/a"), {}, true }, true },
        { "parked elsewhere on the drive", fake, { at("~/a"), at("/Volumes/B/parked/a"), {}, true }, false },
        { "parked on the startup drive", fake, { at("~/a"), at("/Removed from iCloud/a"), {}, true }, false },
        { "parked in the home folder", fake, { at("~/a"), at("~/Removed from iCloud/a"), {}, true }, false },
        { "the parking folder itself", fake, { at("~/a"), at("/Volumes/B/Removed from iCloud"), {}, true }, false },
        { "live desktop Trash", live, { u + "/a", u + "/.local/share/Trash/files/a", {}, {} }, true },
        { "live ~/.Trash", live, { u + "/a", u + "/.Trash/a", {}, {} }, false },
        { "live, out of the Trash by ..",
          live,
          { u + "/r", u + "/.local/share/Trash/files/../../../../Documents/r", {}, {} },
          false },
        { "live relative path", live, { u.substr(1) + "/a", u + "/.local/share/Trash/files/a", {}, {} }, false },
        { "live drive Trash at a mount's top", live, { "/a", "/.Trash-" + uid + "/files/a", {}, {} }, true },
        { "live drive Trash in a folder that is no mount's top",
          live,
          { notATop.path() + "/a", notATop.path() + "/.Trash-" + uid + "/files/a", {}, {} },
          false },
        { "live shared drive Trash at a mount's top", live, { "/b", "/.Trash/" + uid + "/files/b", {}, {} }, true },
    };
    std::vector<HistoryEntry> fakeEntries, liveEntries;
    std::vector<bool> fakeOffers, liveOffers;
    // Only offered targets inside the fake root or the temporary home are created. The drive-Trash
    // rows at "/" are not, so those rows expect no offer even though their place qualifies.
    for (const auto& row : rows)
        if (row.offered
            && (Platform::below(row.relocation.to, machine.root()) || Platform::below(row.relocation.to, u)))
            writeFile(row.relocation.to, "x");
    for (const auto& row : rows) {
        const HistoryEntry one = entry("x", { row.relocation });
        // An offer needs both a qualifying place and an item still present at it.
        const bool there = row.offered && Platform::nameTaken(row.relocation.to);
        EXPECT_EQ(History::offersPutBack(one, row.mac), there) << row.name;
        // putBackSet judges only the place and not whether the item exists, so its size follows
        // offered alone: one item or none.
        EXPECT_EQ(Cleaner::putBackSet(one, row.mac).size(), row.offered ? 1u : 0u) << row.name;
        (&row.mac == &fake ? fakeEntries : liveEntries).push_back(one);
        (&row.mac == &fake ? fakeOffers : liveOffers).push_back(there);
    }
    // So is each when many are asked at once, as a long History's first reading asks them.
    const auto many = [](const std::vector<HistoryEntry>& entries, const std::vector<bool>& offers, const Mac& mac) {
        std::vector<HistoryEntry> all;
        std::vector<bool> expected;
        while (all.size() < 5000) {
            all.insert(all.end(), entries.begin(), entries.end());
            expected.insert(expected.end(), offers.begin(), offers.end());
        }
        EXPECT_EQ(History::offersPutBack(all, mac), expected);
    };
    many(fakeEntries, fakeOffers, fake);
    many(liveEntries, liveOffers, live);
}

} // namespace
