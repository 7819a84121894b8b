// Time values of the shared library: calendar arithmetic and normalisation.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "DiduzuVor/csd_time.h"
#include "tests/DiduzuVor/time_fields.h"

namespace {

using testing_support::Date;
using testing_support::Fields;

// Each case below starts from a value built this way, and the next test checks that such a value's
// Seconds match its fields (1970-01-01 gives 0).
CsdUtcTime2 Utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    CsdUtcTime2 time(0);
    time.SetFields(Fields(year, month, day, hour, minute, second), false);
    return time;
}

TEST(CsdTime, MinusMovesBackFieldByFieldAndNormalisesAsTheCalendarDoes) {
    const struct {
        CsdUtcTime2 start;
        int seconds, minutes, hours, days, months;
        const char* expected;
    } cases[] = {
        // 31 February is early March.
        {Utc(2025, 3, 31, 12), 0, 0, 0, 0, 1, "2025-03-03 12:00:00"},
        {Utc(2024, 3, 31, 12), 0, 0, 0, 0, 1, "2024-03-02 12:00:00"},
        {Utc(2025, 3, 15), 0, 0, 0, 30, 0, "2025-02-13 00:00:00"},
        {Utc(2025, 1, 1), 1, 0, 0, 0, 0, "2024-12-31 23:59:59"},
        {Utc(2025, 1, 1, 0, 30), 0, 45, 1, 0, 0, "2024-12-31 22:45:00"},
        {Utc(2025, 1, 10), 0, 0, 0, 0, 13, "2023-12-10 00:00:00"},
    };
    for (auto c : cases) {
        // 2025-03-31 less one month is 31 February; 2025's February has 28 days, so the three days
        // over land on 3 March, while 2024 has 29 and lands on 2 March. Thirteen months back from
        // 2025-01-10 crosses two year boundaries to 2023-12-10.
        const CsdUtcTime2 result = c.start.Minus(c.seconds, c.minutes, c.hours, c.days, c.months);
        EXPECT_EQ(Date(result), c.expected);
        // The seconds say the same as the fields.
        CsdUtcTime2 fresh(result.Seconds());
        fresh.Refresh();
        EXPECT_EQ(Date(fresh), c.expected);
    }
}

TEST(CsdTime, SecondsAndFieldsAgreeInUtc) {
    EXPECT_EQ(Utc(1970, 1, 1).Seconds(), 0);
    // 2024-02-29 is 19,782 days after 1970-01-01, and 19,782 * 86,400 + 43,200 for the 12 hours
    // gives 1,709,208,000.
    EXPECT_EQ(Utc(2024, 2, 29, 12).Seconds(), 1'709'208'000);
    CsdUtcTime2 time(1'709'208'000);
    EXPECT_TRUE(time.Refresh());
    EXPECT_EQ(Date(time), "2024-02-29 12:00:00");
    EXPECT_EQ(time.Fields().tm_wday, 4);  // a Thursday
}

TEST(CsdTime, MinusOneSecondsWithStaleFieldsIsTheStartOf1900) {
    CsdUtcTime2 time(-1);
    // Refresh still reports success on -1, yet the fields read the start of 1900, not one second
    // before 1970.
    EXPECT_TRUE(time.Refresh());
    EXPECT_EQ(Date(time), "1900-01-01 00:00:00");
}

TEST(CsdTime, ValueBuiltWithoutArgumentsHoldsTheCurrentTime) {
    const auto seconds = [] {
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    // The clock is read in whole seconds before and after construction, so the value must fall
    // between the two readings.
    const std::int64_t before = seconds();
    CsdUtcTime2 now;
    EXPECT_GE(now.Seconds(), before);
    EXPECT_LE(now.Seconds(), seconds());
}

}  // namespace
