// When in the week the service may report on its own: local-time windows by weekday
// ("1-5 06:00-22:00; 6 08:00-12:00", 1 = Monday ... 7 = Sunday; "7 22:00-02:00" runs into Monday),
// and the daily times of the contract download ("02:30, 13:00").
#pragma once

#include <array>
#include <string>
#include <vector>

#include "os/DateTime.h"

namespace vestrel {

// The ISO weekday of a date: 1 = Monday ... 7 = Sunday.
int WeekdayOf(const TDateTime& dt);

class TWeekHours {
 public:
  // Reads the windows: entries separated by ";", each days then times, days a list of "D" and
  // "D-D" (1-7, comma-separated), times a list of "HH:MM-HH:MM" (an end of 24:00 allowed, an end
  // before the start running past midnight). "" (or blanks): any time. Throws
  // std::invalid_argument saying what is wrong, naming the entry.
  static TWeekHours Parse(const std::string& text);

  // Whether every moment is allowed (no window was given).
  bool AnyTime() const { return FWindows.empty(); }
  // Whether a round may start at the local time t.
  bool Allows(const TDateTime& t) const;
  // The first moment at or after t that Allows.
  TDateTime NextAllowed(const TDateTime& t) const;

 private:
  struct TWindow {
    std::array<bool, 8> Days{};  // [1..7]
    int Start = 0;               // minutes of the day
    int End = 0;                 // minutes of the day (1440: midnight); not above Start: runs into the next day
  };
  std::vector<TWindow> FWindows;
};

// Reads daily times "HH:MM" separated by commas into minutes of the day, sorted, each once.
// "" (or blanks): none. Throws std::invalid_argument saying which time is wrong.
std::vector<int> ParseTimesOfDay(const std::string& text);

// The first of the daily times (minutes of the day) strictly after t; t itself when times is empty.
TDateTime NextTimeOfDay(const std::vector<int>& times, const TDateTime& t);

// "HH:MM" of minutes of the day.
std::string FormatTimeOfDay(int minutes);

}  // namespace vestrel
