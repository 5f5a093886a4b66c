/*
 * Both conversions fill a struct of their own, so threads share no static result.
 */
#include "os/CalendarTime.h"

namespace vestrel {

std::tm LocalCalendar(std::time_t t) {
  std::tm fields{};
  localtime_r(&t, &fields);
  return fields;
}

std::tm UtcCalendar(std::time_t t) {
  std::tm fields{};
  gmtime_r(&t, &fields);
  return fields;
}

}  // namespace vestrel
