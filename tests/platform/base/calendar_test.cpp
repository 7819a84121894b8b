// Calendar fields of moments in UTC, and moments of fields that lie outside their ranges.
#include <gtest/gtest.h>

#include <ctime>

#include "platform/base/calendar.h"

namespace {

TEST(Calendar, UtcFieldsAndBack) {
    // Each moment is in seconds since 1970-01-01 UTC. The weekday uses `tm_wday` numbering, where
    // 0 is Sunday, so 1970-01-01 is a Thursday (4). The second case is the leap day of 2000.
    const struct {
        std::time_t moment;
        int year, month, day, hour, minute, second, weekday;
    } cases[] = {
        {0, 1970, 1, 1, 0, 0, 0, 4},
        {951782400, 2000, 2, 29, 0, 0, 0, 2},
        {1700000000, 2023, 11, 14, 22, 13, 20, 2},
        {2145916799, 2037, 12, 31, 23, 59, 59, 4},
    };
    for (const auto& c : cases) {
        std::tm fields{};
        // `ToUtcTime` fills `std::tm` in its usual bases: the year counts from 1900 and the month
        // from 0. That is why the checks add 1900 and 1.
        ASSERT_TRUE(platform::ToUtcTime(c.moment, fields)) << c.moment;
        EXPECT_EQ(fields.tm_year + 1900, c.year) << c.moment;
        EXPECT_EQ(fields.tm_mon + 1, c.month) << c.moment;
        EXPECT_EQ(fields.tm_mday, c.day) << c.moment;
        EXPECT_EQ(fields.tm_hour, c.hour) << c.moment;
        EXPECT_EQ(fields.tm_min, c.minute) << c.moment;
        EXPECT_EQ(fields.tm_sec, c.second) << c.moment;
        EXPECT_EQ(fields.tm_wday, c.weekday) << c.moment;
        // The conversion back must give the same moment again, so the two functions are exact
        // inverses on these cases.
        EXPECT_EQ(platform::FromUtcTime(fields), c.moment);
        std::tm local{};
        // The local zone is not fixed in the test, so only the success of the call is checked.
        EXPECT_TRUE(platform::ToLocalTime(c.moment, local)) << c.moment;
    }
}

TEST(Calendar, FieldsOutsideTheirRangesAreNormalised) {
    std::tm fields{};
    fields.tm_year = 2021 - 1900;
    fields.tm_mon = 12;  // the thirteenth month is January of the next year
    fields.tm_mday = 32;
    fields.tm_hour = 25;
    // Month 12 of 2021 becomes January 2022, day 32 of January becomes February 1, and hour 25
    // becomes 01:00 of the next day. The result is 2022-02-02 01:00 UTC: 1640995200 + 32·86400 +
    // 3600 = 1643763600. The fields themselves are rewritten to that date.
    EXPECT_EQ(platform::FromUtcTime(fields), 1643763600);
    EXPECT_EQ(fields.tm_year, 2022 - 1900);
    EXPECT_EQ(fields.tm_mon, 1);
    EXPECT_EQ(fields.tm_mday, 2);
    EXPECT_EQ(fields.tm_hour, 1);
}

}  // namespace
