/*
 * Checks the start date of the six-month window against fixed dates.
 */
#include <gtest/gtest.h>

#include "sync/PlantTables.h"

namespace vestrel {
namespace {

// Six months before 2024-08-31 would be 31 February, so the day is cut to 29, or to 28 in 2023.
// Crossing into the previous year also counts.
TEST(SixMonthWindow, CalendarMonthsWithTheDayClamped) {
  const struct {
    TDateTime today;
    const char* window;
  } cases[] = {
      {{2024, 8, 31, 10, 0, 0, 0}, "2024-02-29"},
      {{2023, 8, 31, 0, 0, 0, 0}, "2023-02-28"},
      {{2024, 3, 5, 23, 59, 59, 0}, "2023-09-05"},
      {{2024, 12, 31, 0, 0, 0, 0}, "2024-06-30"},
      {{2024, 6, 30, 0, 0, 0, 0}, "2023-12-30"},
      {{2024, 1, 1, 0, 0, 0, 0}, "2023-07-01"},
  };
  for (const auto& c : cases) EXPECT_EQ(SixMonthWindowDate(c.today), c.window) << FormatDate(c.today);
}

}  // namespace
}  // namespace vestrel
