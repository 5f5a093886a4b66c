/*
 * Converts through Microsoft's localtime_s and gmtime_s, which take the result before the time.
 */
#include "os/CalendarTime.h"

namespace vestrel {

std::tm LocalCalendar(std::time_t t) {
  std::tm fields{};
  localtime_s(&fields, &t);
  return fields;
}

std::tm UtcCalendar(std::time_t t) {
  std::tm fields{};
  gmtime_s(&fields, &t);
  return fields;
}

}  // namespace vestrel
