/*
 * Parses weekly time windows and daily times from configuration text and answers when something
 * may next happen. Parse turns each pairing of a day list and a time range into one window; Allows
 * tests a moment against the windows, and NextAllowed searches their starts when that test fails.
 * Times of day are minutes from 0 to 1440 and weekdays run from 1 (Monday) to 7. ParseTimesOfDay
 * and NextTimeOfDay form a separate pair for fixed daily times, the second relying on the
 * ascending order the first produces.
 */
#include "config/WeekHours.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace vestrel {

namespace {

constexpr int kMinutesPerDay = 1440;
constexpr int64_t kMillisPerMinute = 60000;
// The 64-bit type carries over into the sums below, so day offsets are computed in 64 bits.
constexpr int64_t kMillisPerDay = kMinutesPerDay * kMillisPerMinute;

std::string Trimmed(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// Empty parts are kept, and an empty text gives one empty part. Parse skips empty entries, so a
// closing ';' does no harm, while an empty item between commas is refused as no day or no time.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    parts.push_back(Trimmed(text.substr(start, end == std::string::npos ? std::string::npos : end - start)));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

bool AllDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "HH:MM" (one or two digits of hours) as minutes of the day; 24:00 only when allowed. -1 when it
// is no such time.
int MinutesOf(const std::string& text, bool allowMidnightEnd) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return -1;
  const std::string hours = text.substr(0, colon), minutes = text.substr(colon + 1);
  // The lengths are checked before std::stoi, which therefore gets at most two digits and cannot
  // throw. "6:30" gives 390; "6:5" is refused.
  if (!AllDigits(hours) || hours.size() > 2 || !AllDigits(minutes) || minutes.size() != 2) return -1;
  const int h = std::stoi(hours), m = std::stoi(minutes);
  if (m > 59) return -1;
  if (h == 24 && m == 0 && allowMidnightEnd) return kMinutesPerDay;
  if (h > 23) return -1;
  return h * 60 + m;
}

int DayOf(const std::string& text) {
  if (text.size() != 1 || text[0] < '1' || text[0] > '7') return -1;
  return text[0] - '0';
}

TDateTime Midnight(TDateTime t) {
  t.Hour = t.Minute = t.Second = t.Millisecond = 0;
  return t;
}

int MinuteOfDay(const TDateTime& t) { return t.Hour * 60 + t.Minute; }

}  // namespace

int WeekdayOf(const TDateTime& dt) {
  // Cutting to midnight first makes the division exact, also for days before 1970. Day 0 gives (0
  // + 3) % 7 + 1 = 4, Thursday; the added 7 keeps the remainder from going negative for earlier
  // days.
  int64_t days = ToMillis(Midnight(dt)) / kMillisPerDay;  // 1970-01-01 was a Thursday
  return static_cast<int>(((days + 3) % 7 + 7) % 7) + 1;
}

TWeekHours TWeekHours::Parse(const std::string& text) {
  TWeekHours hours;
  for (const std::string& entry : Split(text, ';')) {
    if (entry.empty()) continue;
    // The first blank separates days from times, so the day list must contain none, whereas blanks
    // are fine among the time ranges.
    const size_t blank = entry.find_first_of(" \t");
    if (blank == std::string::npos) {
      throw std::invalid_argument("'" + entry + "' needs days and times, e.g. '1-5 06:00-22:00'");
    }
    TWindow days;
    for (const std::string& item : Split(entry.substr(0, blank), ',')) {
      const size_t dash = item.find('-');
      const int first = DayOf(dash == std::string::npos ? item : item.substr(0, dash));
      const int last = dash == std::string::npos ? first : DayOf(item.substr(dash + 1));
      if (first < 0 || last < 0) {
        throw std::invalid_argument("'" + entry + "': '" + item + "' is no day 1-7 (1 = Monday) or range of days");
      }
      if (last < first) {
        throw std::invalid_argument("'" + entry + "': the days '" + item + "' run backwards; write them as two ranges");
      }
      for (int d = first; d <= last; ++d) days.Days[static_cast<size_t>(d)] = true;
    }
    for (const std::string& range : Split(Trimmed(entry.substr(blank)), ',')) {
      const size_t dash = range.find('-');
      const int start = dash == std::string::npos ? -1 : MinutesOf(Trimmed(range.substr(0, dash)), false);
      const int end = dash == std::string::npos ? -1 : MinutesOf(Trimmed(range.substr(dash + 1)), true);
      if (start < 0 || end < 0) {
        throw std::invalid_argument("'" + entry + "': '" + range + "' is no time range HH:MM-HH:MM");
      }
      // Allows would take equal times for a window past midnight that lasts 24 hours. A whole day
      // is written 00:00-24:00.
      if (start == end) throw std::invalid_argument("'" + entry + "': '" + range + "' starts and ends at once");
      // Each time range gets its own copy of the days: "1-5 06:00-12:00,13:00-18:00" becomes two
      // windows, both for Monday to Friday.
      TWindow window = days;
      window.Start = start;
      window.End = end;
      hours.FWindows.push_back(window);
    }
  }
  return hours;
}

bool TWeekHours::Allows(const TDateTime& t) const {
  if (FWindows.empty()) return true;
  const int day = WeekdayOf(t);
  const int yesterday = day == 1 ? 7 : day - 1;
  // Seconds are dropped and the end is exclusive, so with an end of 22:00 the moment 21:59:59 is
  // still allowed and 22:00:00 is not.
  const int minute = MinuteOfDay(t);
  for (const TWindow& w : FWindows) {
    if (w.Start < w.End) {
      if (w.Days[static_cast<size_t>(day)] && minute >= w.Start && minute < w.End) return true;
    } else {
      // Runs past midnight: the evening of its own days, the morning after them.
      if (w.Days[static_cast<size_t>(day)] && minute >= w.Start) return true;
      // The morning belongs to the day before: "5 22:00-06:00" allows Saturday 05:59 because
      // yesterday is day 5.
      if (w.Days[static_cast<size_t>(yesterday)] && minute < w.End) return true;
    }
  }
  return false;
}

TDateTime TWeekHours::NextAllowed(const TDateTime& t) const {
  if (Allows(t)) return t;
  // Not within a window: the next moment allowed is a window's start, within the next week.
  const int64_t midnight = ToMillis(Midnight(t));
  const int64_t now = ToMillis(t);
  int64_t best = -1;
  // Offset 7 is needed when the only window is today's and has already passed: for "1 08:00-09:00"
  // on a Monday at 10:00, the answer is the next Monday at 08:00.
  for (int offset = 0; offset <= 7; ++offset) {
    const int64_t day = midnight + offset * kMillisPerDay;
    const int weekday = WeekdayOf(FromMillis(day));
    for (const TWindow& w : FWindows) {
      if (!w.Days[static_cast<size_t>(weekday)]) continue;
      const int64_t start = day + w.Start * kMillisPerMinute;
      // Windows stand in the order written, not by time, so the earliest start is kept rather than
      // the first one found.
      if (start > now && (best < 0 || start < best)) best = start;
    }
  }
  return FromMillis(best);
}

std::vector<int> ParseTimesOfDay(const std::string& text) {
  std::vector<int> times;
  if (Trimmed(text).empty()) return times;
  for (const std::string& item : Split(text, ',')) {
    const int minutes = MinutesOf(item, false);
    if (minutes < 0) throw std::invalid_argument("'" + item + "' is no time of day HH:MM");
    times.push_back(minutes);
  }
  // std::unique removes only neighbouring duplicates, so sorting comes first: "18:00,6:30,18:00"
  // gives 390 and 1080.
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
  return times;
}

TDateTime NextTimeOfDay(const std::vector<int>& times, const TDateTime& t) {
  // With no times the result is t itself, so a caller must check for an empty list before treating
  // it as a next run.
  if (times.empty()) return t;
  const int64_t midnight = ToMillis(Midnight(t));
  const int64_t now = ToMillis(t);
  for (int offset = 0; offset <= 1; ++offset) {
    for (int minutes : times) {
      const int64_t at = midnight + offset * kMillisPerDay + minutes * kMillisPerMinute;
      // Strictly later, so a run at 18:00 sharp is not given again: with 390 and 1080 the answer
      // is 06:30 tomorrow.
      if (at > now) return FromMillis(at);
    }
  }
  return t;  // not reached: tomorrow's first time lies after t
}

std::string FormatTimeOfDay(int minutes) {
  char text[8];
  // Taking the hours modulo 100 holds them to two digits, so the text fits the buffer; 390 gives
  // "06:30".
  std::snprintf(text, sizeof text, "%02d:%02d", minutes / 60 % 100, minutes % 60);
  return text;
}

}  // namespace vestrel
