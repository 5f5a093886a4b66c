#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "config/WeekHours.h"

namespace vestrel {
namespace {

// 2026-12-14 is a Monday.
TDateTime On(int day, int hour, int minute, int second = 0) { return TDateTime{2026, 12, day, hour, minute, second, 0}; }

TEST(WeekHours, WeekdaysFollowTheCalendar) {
  EXPECT_EQ(WeekdayOf(On(14, 0, 0)), 1);
  EXPECT_EQ(WeekdayOf(On(20, 23, 59)), 7);
  EXPECT_EQ(WeekdayOf(On(21, 0, 0)), 1);
  EXPECT_EQ(WeekdayOf(TDateTime{2024, 2, 29, 12, 0, 0, 0}), 4);
  EXPECT_EQ(WeekdayOf(TDateTime{1969, 12, 31, 12, 0, 0, 0}), 3);
}

// The next moment a round may start from a given local time: inside a window it is that time;
// otherwise the next window's start, across days, the week's end and midnight.
TEST(WeekHours, TheNextRunFromAGivenTime) {
  struct TCase {
    const char* Hours;
    TDateTime Now;
    TDateTime Next;
  };
  const TCase cases[] = {
      {"", On(16, 3, 17, 5), On(16, 3, 17, 5)},                                   // any time
      {"1-5 06:00-22:00", On(16, 6, 0), On(16, 6, 0)},                            // its first minute
      {"1-5 06:00-22:00", On(16, 21, 59, 59), On(16, 21, 59, 59)},                // its last second
      {"1-5 06:00-22:00", On(16, 22, 0), On(17, 6, 0)},                           // its end is out
      {"1-5 06:00-22:00", On(16, 5, 59, 59), On(16, 6, 0)},                       // early
      {"1-5 06:00-22:00", On(18, 22, 30), On(21, 6, 0)},                          // Friday night: Monday
      {"1-5 06:00-22:00; 6 08:00-12:00", On(18, 22, 30), On(19, 8, 0)},           // Friday night: Saturday
      {"1-5 06:00-22:00; 6 08:00-12:00", On(19, 12, 0), On(21, 6, 0)},            // Saturday noon: Monday
      {"7 22:00-02:00", On(20, 21, 0), On(20, 22, 0)},                            // Sunday evening
      {"7 22:00-02:00", On(21, 1, 59), On(21, 1, 59)},                            // Monday night, still Sunday's
      {"7 22:00-02:00", On(21, 2, 0), On(27, 22, 0)},                             // ended: next Sunday
      {"7 22:00-02:00", On(14, 1, 0), On(14, 1, 0)},                              // Monday 01:00 too
      {"1,3,5 00:00-24:00", On(15, 12, 0), On(16, 0, 0)},                         // whole days
      {"1-7 08:00-09:00, 17:00-18:00", On(15, 9, 0), On(15, 17, 0)},              // two windows a day
      {"1-7 23:30-00:30", On(31, 23, 45), On(31, 23, 45)},                        // the year's end
      {"1-7 23:30-00:30", TDateTime{2027, 1, 1, 0, 15, 0, 0}, TDateTime{2027, 1, 1, 0, 15, 0, 0}},
      {"1-7 23:30-00:30", TDateTime{2027, 1, 1, 0, 30, 0, 0}, TDateTime{2027, 1, 1, 23, 30, 0, 0}},
      {" 1-5 06:00-22:00 ; ", On(16, 5, 0), On(16, 6, 0)},                        // blanks, an empty entry
  };
  for (const TCase& c : cases) {
    const TWeekHours hours = TWeekHours::Parse(c.Hours);
    EXPECT_EQ(FormatDateTime(hours.NextAllowed(c.Now)), FormatDateTime(c.Next)) << c.Hours << " at " << FormatDateTime(c.Now);
    EXPECT_EQ(hours.Allows(c.Now), c.Now == c.Next) << c.Hours << " at " << FormatDateTime(c.Now);
  }
}

// A text that cannot be read says what is wrong, naming the entry.
TEST(WeekHours, MalformedTextsSayWhatIsWrong) {
  struct TCase {
    const char* Hours;
    const char* Problem;
  };
  const TCase cases[] = {
      {"06:00-22:00", "'06:00-22:00' needs days and times, e.g. '1-5 06:00-22:00'"},
      {"8 06:00-22:00", "'8 06:00-22:00': '8' is no day 1-7 (1 = Monday) or range of days"},
      {"0-5 06:00-22:00", "'0-5 06:00-22:00': '0-5' is no day 1-7 (1 = Monday) or range of days"},
      {"5-1 06:00-22:00", "'5-1 06:00-22:00': the days '5-1' run backwards; write them as two ranges"},
      {"1-5 6-22", "'1-5 6-22': '6-22' is no time range HH:MM-HH:MM"},
      {"1-5 06:00-24:01", "'1-5 06:00-24:01': '06:00-24:01' is no time range HH:MM-HH:MM"},
      {"1-5 24:00-06:00", "'1-5 24:00-06:00': '24:00-06:00' is no time range HH:MM-HH:MM"},
      {"1-5 06:60-22:00", "'1-5 06:60-22:00': '06:60-22:00' is no time range HH:MM-HH:MM"},
      {"1-5 06:00-06:00", "'1-5 06:00-06:00': '06:00-06:00' starts and ends at once"},
      {"1-5 06:00", "'1-5 06:00': '06:00' is no time range HH:MM-HH:MM"},
      {"周一 06:00-22:00", "'周一 06:00-22:00': '周一' is no day 1-7 (1 = Monday) or range of days"},
  };
  for (const TCase& c : cases) {
    try {
      TWeekHours::Parse(c.Hours);
      ADD_FAILURE() << c.Hours << " was read";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.Problem) << c.Hours;
    }
  }
}

TEST(WeekHours, ContractTimesAreDailyAndStrictlyAhead) {
  const std::vector<int> times = ParseTimesOfDay("13:00, 02:30,02:30");
  EXPECT_EQ(times, (std::vector<int>{150, 780}));
  EXPECT_EQ(FormatDateTime(NextTimeOfDay(times, On(16, 2, 29))), "2026-12-16 02:30:00");
  EXPECT_EQ(FormatDateTime(NextTimeOfDay(times, On(16, 2, 30))), "2026-12-16 13:00:00");
  EXPECT_EQ(FormatDateTime(NextTimeOfDay(times, On(31, 13, 0))), "2027-01-01 02:30:00");
  EXPECT_TRUE(ParseTimesOfDay(" ").empty());
  for (const char* bad : {"2:30pm", "24:00", "02:30;13:00", "02:30,"}) {
    EXPECT_THROW(ParseTimesOfDay(bad), std::invalid_argument) << bad;
  }
}

}  // namespace
}  // namespace vestrel
