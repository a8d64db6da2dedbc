// The timestamp text for a chosen moment (the library itself always uses
// the current time).
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "Timestamp.h"

namespace {

TEST(TimestampFormatTest, MicrosecondsAreNotPadded) {
    setenv("TZ", "UTC", 1);
    tzset();
    tm moment{};
    moment.tm_year = 2023 - 1900;
    moment.tm_mon = 0;
    moment.tm_mday = 2;
    moment.tm_hour = 3;
    moment.tm_min = 4;
    moment.tm_sec = 5;
    const time_t seconds = timegm(&moment);
    EXPECT_EQ(vanta::formatTimestamp(seconds, 5), "2023-01-02 03:04:05.5");
    EXPECT_EQ(vanta::formatTimestamp(seconds, 0), "2023-01-02 03:04:05.0");
    EXPECT_EQ(vanta::formatTimestamp(seconds, 999999), "2023-01-02 03:04:05.999999");
    setenv("TZ", "UTC+2", 1);  // two hours behind UTC: the text is local time
    tzset();
    EXPECT_EQ(vanta::formatTimestamp(seconds, 40), "2023-01-02 01:04:05.40");
}

}  // namespace
