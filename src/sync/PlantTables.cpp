/*
 * Date arithmetic for the start of the pushes' reporting window.
 */
#include "sync/PlantTables.h"

namespace vestrel {

std::string SixMonthWindowDate(const TDateTime& today) {
  int year = today.Year;
  int month = today.Month - 6;
  // June gives 0, which becomes December of the year before.
  if (month < 1) {
    month += 12;
    --year;
  }
  // Taken after the year is adjusted, since February's length depends on it.
  const int last = DaysInMonth(year, month);
  TDateTime window;
  window.Year = year;
  window.Month = month;
  window.Day = today.Day > last ? last : today.Day;
  return FormatDate(window);
}

}  // namespace vestrel
