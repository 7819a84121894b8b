// Local time under a zone set through the TZ variable, which is how Linux names the machine's
// zone; Windows takes the zone from its own settings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "DiduzuVor/csd_time.h"
#include "tests/DiduzuVor/time_fields.h"

namespace {

using testing_support::Date;
using testing_support::Fields;

TEST(CsdTime, LocalTimeReadsTheMachinesZone) {
    const char* saved = std::getenv("TZ");
    const std::string old = saved != nullptr ? saved : "";
    setenv("TZ", "EET-2", 1);
    tzset();
    CsdLocalTime local(1'709'208'000);
    EXPECT_TRUE(local.Refresh());
    EXPECT_EQ(Date(local), "2024-02-29 14:00:00");
    CsdLocalTime fromFields(0);
    fromFields.SetFields(Fields(2024, 2, 29, 14), false);
    EXPECT_EQ(fromFields.Seconds(), 1'709'208'000);
    // Minus reads its result as UTC.
    EXPECT_EQ(Date(local.Minus(0, 0, 0, 1)), "2024-02-28 14:00:00");
    if (saved != nullptr) {
        setenv("TZ", old.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

}  // namespace
