#include "sync/PlantTables.h"

namespace vestrel {

std::string SixMonthWindowDate(const TDateTime& today) {
  int year = today.Year;
  int month = today.Month - 6;
  if (month < 1) {
    month += 12;
    --year;
  }
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int last = days[month - 1];
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) last = 29;
  TDateTime window;
  window.Year = year;
  window.Month = month;
  window.Day = today.Day > last ? last : today.Day;
  return FormatDate(window);
}

}  // namespace vestrel
