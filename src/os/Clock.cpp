#include "os/Clock.h"

#include <ctime>

#include "os/CalendarTime.h"

namespace vestrel {

TDateTime ToLocalDateTime(std::chrono::system_clock::time_point tp) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(tp.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  int millis = static_cast<int>(ms % 1000);
  if (millis < 0) {
    millis += 1000;
    --secs;
  }
  // The system's conversion takes its time-zone lock every call; the log lines, the answers and the
  // records of a busy second ask for the same second again and again.
  thread_local std::time_t convertedSecond = -1;
  thread_local std::tm converted{};
  if (secs != convertedSecond) {
    converted = LocalCalendar(secs);
    convertedSecond = secs;
  }
  const std::tm& local = converted;
  TDateTime dt;
  dt.Year = local.tm_year + 1900;
  dt.Month = local.tm_mon + 1;
  dt.Day = local.tm_mday;
  dt.Hour = local.tm_hour;
  dt.Minute = local.tm_min;
  dt.Second = local.tm_sec > 59 ? 59 : local.tm_sec;
  dt.Millisecond = millis;
  return dt;
}

TDateTime TSystemClock::Now() const { return ToLocalDateTime(std::chrono::system_clock::now()); }

std::chrono::steady_clock::time_point TSystemClock::Steady() const {
  return std::chrono::steady_clock::now();
}

const TClock& SystemClock() {
  static const TSystemClock* systemClock = new TSystemClock;  // read by threads still running at exit
  return *systemClock;
}

}  // namespace vestrel
