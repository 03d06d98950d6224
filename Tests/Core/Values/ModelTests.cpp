/*
 * Tests how Finding, Action and ScanReport encode to JSON and decode back, and the raw text of
 * Tier and Action::Kind. The fixtures are a finding built through the full constructor and a
 * minimal finding JSON. Most tests round-trip these through toJson, Json::dump, Json::parse and
 * Json::decodeAs and compare the results. A parameterized suite changes one key of the minimal
 * JSON per case and checks that Testing::decodeFailure reports that key's path.
 */
#include <gtest/gtest.h>

#include "QuandrilCore/Platform/Basics/IsoDate.h"
#include "QuandrilCore/Scanning/Report.h"
#include "QuandrilCore/Values/Model.h"
#include "Support/CaseName.h"
#include "Support/SystemState.h"

using namespace Quandril;

namespace {

// A finding with owner, a command action and a blocking message set, and the caution and duplicate
// fields empty, so the first test sees exactly those optional keys.
Finding sampleFinding()
{
    return Finding("places-xcode", "places", "Xcode build data", "Old builds.", "Xcode rebuilds it.", Tier::rebuilds,
                   1'500'000'000, { "/Users/me/Library/Developer/Xcode/DerivedData" }, std::string("Xcode"),
                   Action(Action::Kind::command, std::vector<std::string> { "brew", "cleanup" }), std::nullopt,
                   std::string("Xcode is open. Quit it first."), false, std::nullopt);
}

// The smallest finding JSON that decodes; each FindingDecoding case breaks exactly one key of it.
Json::Value findingJson()
{
    return Json::parse(R"({"id":"a","finder":"places","title":"T","reason":"R","getBack":"G","tier":"personal",
        "bytes":10,"paths":["/x"],"drive":"/","action":{"kind":"trash"},"unsure":false})");
}

} // namespace

TEST(ModelJson, FindingRoundTripKeepsEveryFieldAndKeyOrder)
{
    Finding finding = sampleFinding();
    // Set so that "drive" appears in the encoded keys and in their expected order.
    finding.drive = "/";
    Json::Value json = toJson(finding);
    std::vector<std::string> keys;
    // Iterating the encoded object walks keys in the order they were written, so this checks order
    // as well as presence.
    for (auto it = json.begin(); it != json.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys,
              (std::vector<std::string> { "id", "finder", "title", "reason", "getBack", "tier", "bytes", "paths",
                                          "drive", "owner", "action", "blockedBy", "unsure" }));
    // Going through text and back must give the identical value, with no field lost or reordered.
    EXPECT_EQ(toJson(Json::decodeAs<Finding>(Json::parse(Json::dump(json)))), json);
}

TEST(ModelJson, AbsentOptionalsAreLeftOut)
{
    // An action without its optional fields encodes as its kind alone.
    EXPECT_EQ(Json::dump(toJson(Action::delete_())), R"({"kind":"delete"})");
    Finding fresh("x", "f", "t", "r", "g", Tier::personal, 0, {}, std::nullopt, Action::review(), std::nullopt,
                  std::nullopt, true, std::nullopt);
    std::string text = Json::dump(toJson(fresh));
    // "null" is searched for too, so an absent optional is neither written as a key nor as a JSON
    // null.
    for (const char* key : { "owner", "caution", "blockedBy", "duplicateOf", "null" })
        EXPECT_EQ(text.find(key), std::string::npos) << key;
}

struct BadFinding {
    const char* name;
    const char* key;
    const char* replacement; // JSON text, or nullptr to remove the key
    // Expected error path: nested keys joined with ".", array elements as [index], e.g.
    // "action.command[0]".
    const char* pathInError;
};

class FindingDecoding : public testing::TestWithParam<BadFinding> {};

TEST_P(FindingDecoding, FailsNamingTheKey)
{
    const auto& bad = GetParam();
    Json::Value json = findingJson();
    // The replacement is parsed as JSON, so "\"10\"" becomes the string 10 and "null" becomes a
    // JSON null.
    if (bad.replacement)
        json[bad.key] = Json::parse(bad.replacement);
    else
        json.erase(bad.key);
    EXPECT_EQ(Testing::decodeFailure([&] { Json::decodeAs<Finding>(json); }), bad.pathInError);
}

// Required keys may not be missing or null, bytes must be a whole number within int64
// (18446744073709551615 is 2^64-1), and enum strings must match exactly: "handoff" fails while
// "handOff" decodes in the next test.
INSTANTIATE_TEST_SUITE_P(
    Strict, FindingDecoding,
    testing::Values(BadFinding { "NoUnsure", "unsure", nullptr, "unsure" },
                    BadFinding { "NoDrive", "drive", nullptr, "drive" }, BadFinding { "NullId", "id", "null", "id" },
                    BadFinding { "FractionalBytes", "bytes", "1.5", "bytes" },
                    BadFinding { "BytesPastInt64", "bytes", "18446744073709551615", "bytes" },
                    BadFinding { "BytesAsText", "bytes", "\"10\"", "bytes" },
                    BadFinding { "UnknownTier", "tier", "\"cache\"", "tier" },
                    BadFinding { "KindRemove", "action", R"({"kind":"remove"})", "action.kind" },
                    BadFinding { "KindLowerCaseHandoff", "action", R"({"kind":"handoff"})", "action.kind" },
                    BadFinding { "CommandNotStrings", "action", R"({"kind":"command","command":[1]})",
                                 "action.command[0]" },
                    BadFinding { "PathsNotArray", "paths", "\"/x\"", "paths" },
                    BadFinding { "UnsureAsNumber", "unsure", "0", "unsure" }),
    Testing::CaseNamed {});

TEST(ModelJson, OptionalKeysMayBeNullOrMissingAndUnknownKeysAreIgnored)
{
    Json::Value json = findingJson();
    json["owner"] = nullptr;
    json["comment"] = "ignored";
    // A null optional inside a nested object is read the same as a missing one.
    json["action"] = Json::parse(R"({"kind":"handOff","app":null,"steps":"Open it."})");
    Finding finding = Json::decodeAs<Finding>(json);
    EXPECT_FALSE(finding.owner.has_value());
    EXPECT_EQ(finding.action.kind, Action::Kind::handOff);
    EXPECT_FALSE(finding.action.app.has_value());
    EXPECT_EQ(finding.action.steps, "Open it.");
    EXPECT_EQ(finding.drive, "/");
}

TEST(ModelJson, ScanReportRoundTripAndStartup)
{
    ScanReport report;
    report.engine = engineName();
    report.scannedAt = *Platform::parseIso8601("2026-03-04T05:06:07Z");
    // Two drives have the startup flag (third field) set; startup() must pick "Mac", the first of
    // them.
    report.drives = { { "Backup", "/Volumes/Backup", false, 10, 5, 4 },
                      { "Mac", "/", true, 100, 50, 40 },
                      { "Other", "/x", true, 1, 1, 1 } };
    report.trashBytes = 42;
    report.findings = { sampleFinding() };
    report.skipped = { { "/Users/me/Desktop", "privacy" } };
    report.notes = { "a note" };
    // The first startup drive, not the last.
    EXPECT_EQ(report.startup().value_or(DriveInfo {}).name, "Mac");

    Json::Value json = toJson(report);
    // The time encodes as ISO 8601 UTC text, the same text it was parsed from.
    EXPECT_EQ(json["scannedAt"], "2026-03-04T05:06:07Z");
    EXPECT_EQ(toJson(Json::decodeAs<ScanReport>(json)), json);

    // With only a non-startup drive left, startup() has no value.
    report.drives = { { "Backup", "/Volumes/Backup", false, 10, 5, 4 } };
    EXPECT_FALSE(report.startup().has_value());
}

TEST(ModelEnums, RawValuesRoundTripAndAreCaseSensitive)
{
    for (Tier tier : TierInfo::allCases)
        EXPECT_EQ(tierFromRaw(rawValue(tier)), tier);
    // Raw values are case-sensitive, so a capitalized tier name is rejected.
    EXPECT_FALSE(tierFromRaw("Rebuilds").has_value());
    EXPECT_EQ(rawValue(Action::Kind::delete_), "delete");
}
