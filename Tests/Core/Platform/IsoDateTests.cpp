// ISO 8601 dates: only those the clock holds are read, strictly, and written in UTC.

#include "QuandrilCore/Platform/Basics/IsoDate.h"

#include <chrono>
#include <optional>

#include <gtest/gtest.h>

using namespace Quandril;

namespace {

// The cases assume a 64-bit nanosecond tick. Its range runs from 1677-09-21T00:12:43.145224192Z to
// 2262-04-11T23:47:16.854775807Z, and any text outside that range gives nullopt instead of
// wrapping. For example, 23:12:43.2-01:00 is 00:12:43.2Z, which is 0.054775808 s after the
// minimum: .145224192 + .054775808 = .2.
TEST(IsoDate, ReadsOnlyDatesTheClockHolds)
{
    using namespace std::chrono;
    using Ticks = system_clock::duration;
    struct Case {
        const char* text;
        std::optional<Ticks> sinceEpoch;
    };
    const Case cases[] {
        { "1500-01-01T00:00:00Z", std::nullopt },
        { "2300-01-01T00:00:00Z", std::nullopt },
        { "0000-01-01T00:00:00Z", std::nullopt },
        { "9999-12-31T23:59:59.999999999+23:59", std::nullopt },
        // The first instant the clock holds, and just before it.
        { "1677-09-21T00:12:43.145224192Z", Ticks::min() },
        { "1677-09-21T00:12:43.145224191Z", std::nullopt },
        { "1677-09-21T00:12:43Z", std::nullopt },
        { "1677-09-21T00:12:44Z", seconds(-9'223'372'036) },
        { "1677-09-21T01:12:44+01:00", seconds(-9'223'372'036) },
        { "1677-09-20T23:12:43.2-01:00", Ticks::min() + milliseconds(54) + microseconds(775) + nanoseconds(808) },
        // The last instant, and just after it.
        { "2262-04-11T23:47:16.854775807Z", Ticks::max() },
        { "2262-04-11T23:47:16.854775808Z", std::nullopt },
        { "2262-04-11T23:47:17Z", std::nullopt },
        { "2262-04-12T00:47:16.5+01:00", seconds(9'223'372'036) + milliseconds(500) },
        { "2262-04-11T22:47:17-01:00", std::nullopt },
    };
    // A failed parse maps to nullopt, so one comparison covers both the expected rejections and
    // the exact tick counts.
    for (const auto& c : cases) {
        const auto date = Platform::parseIso8601(c.text);
        EXPECT_EQ(date ? std::optional(date->time_since_epoch()) : std::nullopt, c.sinceEpoch) << c.text;
    }
}

TEST(IsoDate, ParsesStrictlyAndFormatsInUTC)
{
    using namespace std::chrono;
    auto base = Platform::parseIso8601("2025-01-31T09:30:00Z");
    ASSERT_TRUE(base);
    // Formatting always writes UTC with a Z and no fraction.
    EXPECT_EQ(Platform::formatIso8601(*base), "2025-01-31T09:30:00Z");
    EXPECT_EQ(Platform::parseIso8601("2025-01-31T10:30:00+01:00"), base);
    // The offset may be written without a colon. Here 04:00 plus 5:30 gives 09:30Z.
    EXPECT_EQ(Platform::parseIso8601("2025-01-31T04:00:00-0530"), base);
    // The .999 fraction is cut off, not rounded up to the next second.
    EXPECT_EQ(Platform::formatIso8601(*Platform::parseIso8601("2025-01-31T09:30:00.999Z")), "2025-01-31T09:30:00Z");
    EXPECT_EQ(Platform::formatIso8601(*Platform::parseIso8601("1969-12-31T23:59:59Z")), "1969-12-31T23:59:59Z");
    // These are rejected: a missing time or zone, February 30, a space instead of T, hour 24,
    // trailing text, a one-digit month, a dot with no digits, and a one-digit offset hour.
    for (const char* bad : { "", "2025-01-31", "2025-01-31T09:30:00", "2025-02-30T00:00:00Z", "2025-01-31 09:30:00Z",
                             "2025-01-31T24:00:00Z", "2025-01-31T09:30:00Zjunk", "2025-1-31T09:30:00Z",
                             "2025-01-31T09:30:00.Z", "2025-01-31T09:30:00+1:00" })
        EXPECT_FALSE(Platform::parseIso8601(bad).has_value()) << bad;
}

} // namespace
