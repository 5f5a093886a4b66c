// A local calendar date and time as the program reads, writes and compares it: no time zone, a
// proleptic Gregorian calendar, millisecond resolution.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vestrel {

struct TDateTime {
  int Year = 1970;
  int Month = 1;
  int Day = 1;
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  int Millisecond = 0;

  auto operator<=>(const TDateTime&) const = default;
};

// Days of a month (1-12) of a year of the Gregorian calendar.
int DaysInMonth(int year, int month);

// Milliseconds from 1970-01-01 00:00:00.000 of the same calendar to dt (negative before it).
int64_t ToMillis(const TDateTime& dt);

// The date-time that lies ms milliseconds after 1970-01-01 00:00:00.000.
TDateTime FromMillis(int64_t ms);

// dt moved by the given number of milliseconds (negative moves back).
TDateTime AddMillis(const TDateTime& dt, int64_t ms);

// Seconds since 1970-01-01 00:00:00 UTC of dt read as this machine's local time (its time zone's
// rules, daylight saving included; an hour a change of clocks repeats is taken once).
int64_t UnixSecondsOfLocal(const TDateTime& dt);

// "YYYY-MM-DD HH:NN:SS", every field zero-padded, 24-hour clock, no fractions.
std::string FormatDateTime(const TDateTime& dt);

// "YYYY-MM-DD".
std::string FormatDate(const TDateTime& dt);

// "YYYY-MM-DD HH:NN:SS:ZZZ", the log line time stamp (ZZZ the milliseconds).
std::string FormatLogStamp(const TDateTime& dt);
// Appends FormatLogStamp(dt) to out.
void AppendLogStamp(std::string& out, const TDateTime& dt);

// Reads a date with "-" between year, month and day, optionally followed by blanks and a time with
// ":" between hours, minutes and optional seconds, then optionally ":" and up to three digits of
// milliseconds or "." and a decimal fraction of one to nine digits (cut to milliseconds).
// Fields need not be zero-padded. Returns nothing when the text is not such a valid date-time.
std::optional<TDateTime> ParseDateTime(std::string_view text);

// Whether text is a day of the calendar written "YYYY-MM-DD".
bool IsCalendarDay(const std::string& text);

}  // namespace vestrel
