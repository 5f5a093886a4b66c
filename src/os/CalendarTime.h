// Seconds since 1970 as calendar fields, in the local time zone or in UTC: the system's reentrant
// conversions behind one name.
#pragma once

#include <ctime>

namespace vestrel {

// The local calendar time of t (the system's time zone rules, daylight saving included).
std::tm LocalCalendar(std::time_t t);

// The UTC calendar time of t.
std::tm UtcCalendar(std::time_t t);

}  // namespace vestrel
