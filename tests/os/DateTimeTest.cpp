/*
 * Checks the conversions between TDateTime, its text forms, milliseconds and Unix seconds.
 * Formatting and parsing are compared with fixed texts, so they test the formats themselves. The
 * millisecond and local-time conversions are mainly tested by going there and back, with fixed
 * points around 1970 to pin the zero.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include "os/Clock.h"
#include "os/DateTime.h"

namespace vestrel {
namespace {

TEST(DateTime, FormatsZeroPadded) {
  const TDateTime dt{2024, 3, 5, 8, 9, 10, 7};
  EXPECT_EQ(FormatDateTime(dt), "2024-03-05 08:09:10");
  EXPECT_EQ(FormatDate(dt), "2024-03-05");
  EXPECT_EQ(FormatLogStamp(dt), "2024-03-05 08:09:10:007");
  EXPECT_EQ(FormatLogStamp(TDateTime{9999, 12, 31, 23, 59, 59, 999}), "9999-12-31 23:59:59:999");
  EXPECT_EQ(FormatLogStamp(TDateTime{1, 1, 1, 0, 0, 0, 0}), "0001-01-01 00:00:00:000");
  // Padding sets a least width, not a limit: year 10000 and 1000 ms are written in full, not cut
  // or carried over.
  EXPECT_EQ(FormatLogStamp(TDateTime{10000, 1, 1, 0, 0, 0, 1000}), "10000-01-01 00:00:00:1000");
}

TEST(DateTime, Parses) {
  struct {
    const char* text;
    // No value means the text must be refused whole: an impossible date, a tenth fraction digit or
    // trailing characters give no partial result. Fraction digits count from the left and are cut
    // after three, so .5 is 500 ms and .1234567 is 123 ms, while :007 is plain milliseconds.
    std::optional<TDateTime> expected;
  } cases[] = {
      {"2024-03-05 08:09:10", TDateTime{2024, 3, 5, 8, 9, 10, 0}},
      {"2024-3-5 8:9", TDateTime{2024, 3, 5, 8, 9, 0, 0}},
      {"2024-03-05", TDateTime{2024, 3, 5, 0, 0, 0, 0}},
      {"2024-02-29 23:59:59.250", TDateTime{2024, 2, 29, 23, 59, 59, 250}},
      {"2024-03-05 08:09:10.1234567", TDateTime{2024, 3, 5, 8, 9, 10, 123}},  // datetime2(7)
      {"2024-03-05 08:09:10.123456789", TDateTime{2024, 3, 5, 8, 9, 10, 123}},
      {"2024-03-05 08:09:10.5", TDateTime{2024, 3, 5, 8, 9, 10, 500}},
      {"2024-03-05 08:09:10:007", TDateTime{2024, 3, 5, 8, 9, 10, 7}},
      {"2024-03-05 08:09:10.1234567890", std::nullopt},
      {"2024-03-05 08:09:10.", std::nullopt},
      {"2023-02-29 00:00:00", std::nullopt},
      {"2024-03-05 24:00:00", std::nullopt},
      {"2024-03-05T08:09:10", std::nullopt},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
      {"2024-13-01", std::nullopt},
      {"2024-03-05 08:09:10 x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDateTime(c.text), c.expected) << c.text;
}

TEST(DateTime, MillisRoundTripAcrossDaysAndYears) {
  const TDateTime dt{2023, 12, 31, 23, 30, 0, 0};
  // 23:30 plus 2,400,000 ms passes midnight by ten minutes, so day, month and year all carry.
  EXPECT_EQ(AddMillis(dt, 40 * 60000), (TDateTime{2024, 1, 1, 0, 10, 0, 0}));
  EXPECT_EQ(FromMillis(ToMillis(dt)), dt);
  EXPECT_EQ(ToMillis(TDateTime{1970, 1, 1, 0, 0, 0, 0}), 0);
  // Before 1970 the division into days must round down: -1 ms is the last millisecond of the day
  // before, not a negative time on 1 January.
  EXPECT_EQ(FromMillis(-1), (TDateTime{1969, 12, 31, 23, 59, 59, 999}));
}

// A local date-time read back as the moment it names: the schedule's next run in seconds since
// 1970 comes from the clock it is given, not from the system's.
TEST(DateTime, LocalTimeToUnixSecondsRoundTrips) {
  for (const int64_t seconds : {int64_t{1700000000}, int64_t{1797580800}, int64_t{1811111111}}) {
    const TDateTime local = ToLocalDateTime(std::chrono::system_clock::from_time_t(static_cast<std::time_t>(seconds)));
    EXPECT_EQ(UnixSecondsOfLocal(local), seconds) << FormatDateTime(local);
  }
}

}  // namespace
}  // namespace vestrel
