// Rules of the plant tables shared by the pushes.
#pragma once

#include <string>

#include "os/DateTime.h"

namespace vestrel {

// The first day a push still reports: six calendar months before today's date, the day of the
// month kept and clamped to the target month's last day (08-31 gives the end of February), as
// "YYYY-MM-DD".
std::string SixMonthWindowDate(const TDateTime& today);

}  // namespace vestrel
