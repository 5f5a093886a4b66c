/*
 * Turns calendar fields into a count of milliseconds and back, and formats and parses their text.
 * Arithmetic goes through the day count: ToMillis and FromMillis rest on DaysFromCivil and
 * CivilFromDays, which undo each other, and AddMillis chains the two. None of this knows a time
 * zone; only UnixSecondsOfLocal asks the system for one. Parsing checks the ranges of the fields,
 * while the conversions and formatters take them as they come.
 */
#include "os/DateTime.h"

#include <cstdio>
#include <ctime>

namespace vestrel {

namespace {

// Days from 1970-01-01 to y-m-d (Howard Hinnant's civil calendar algorithm).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the end.
  y -= m <= 2;
  // Rounds down for negative years too: -1 becomes -400 / 400 = -1, which keeps yoe within 0 to
  // 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year, from 0. March is month 0 and February month 11; the unsigned sum
  // with -3 wraps round to the right value.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
  // 2024-03-05: era 5, yoe 24, doy 4, doe 8770, so 730485 + 8770 - 719468 = 19787.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil: 19787 gives era 5, doe 8770, yoe 24, doy 4 and so 2024-03-05.
void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days passed so far, so that dividing by 365 gives the whole year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February go back to the civil year that follows their March-based one.
  y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
}

// Reads 1..maxDigits decimal digits at text[pos]; advances pos.
bool ReadNumber(std::string_view text, size_t& pos, int maxDigits, int& value) {
  int digits = 0;
  value = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < maxDigits) {
    value = value * 10 + (text[pos] - '0');
    ++pos;
    ++digits;
  }
  return digits > 0;
}

}  // namespace

int DaysInMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
  // The month indexes the table directly, so it must be 1 to 12 here.
  return days[month - 1];
}

int64_t ToMillis(const TDateTime& dt) {
  const int64_t days = DaysFromCivil(dt.Year, static_cast<unsigned>(dt.Month), static_cast<unsigned>(dt.Day));
  return ((days * 24 + dt.Hour) * 60 + dt.Minute) * 60000 + dt.Second * 1000 + dt.Millisecond;
}

TDateTime FromMillis(int64_t ms) {
  int64_t days = ms / 86400000;
  int64_t rest = ms % 86400000;
  // Division truncates toward zero, so a time before 1970 borrows a day: -1 becomes day -1 with
  // 86399999 left, 1969-12-31 23:59:59.999.
  if (rest < 0) {
    rest += 86400000;
    --days;
  }
  TDateTime dt;
  CivilFromDays(days, dt.Year, dt.Month, dt.Day);
  dt.Hour = static_cast<int>(rest / 3600000);
  dt.Minute = static_cast<int>(rest / 60000 % 60);
  dt.Second = static_cast<int>(rest / 1000 % 60);
  dt.Millisecond = static_cast<int>(rest % 1000);
  return dt;
}

TDateTime AddMillis(const TDateTime& dt, int64_t ms) { return FromMillis(ToMillis(dt) + ms); }

std::string FormatDateTime(const TDateTime& dt) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", dt.Year, dt.Month, dt.Day, dt.Hour,
                dt.Minute, dt.Second);
  return buf;
}

std::string FormatDate(const TDateTime& dt) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", dt.Year, dt.Month, dt.Day);
  return buf;
}

namespace {

// Writes value as exactly `width` decimal digits ending just before `end`.
void PutDigits(char* end, int value, int width) {
  // Fills from the last digit backwards, so leading zeros come by themselves; digits beyond width
  // would be lost, hence the caller's range check.
  for (int i = 0; i < width; ++i) {
    *--end = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

}  // namespace

void AppendLogStamp(std::string& out, const TDateTime& dt) {
  // Every log line carries one: written digit by digit, the fields being in range.
  if (dt.Year >= 0 && dt.Year <= 9999 && dt.Month >= 0 && dt.Month <= 99 && dt.Day >= 0 && dt.Day <= 99 &&
      dt.Hour >= 0 && dt.Hour <= 99 && dt.Minute >= 0 && dt.Minute <= 99 && dt.Second >= 0 && dt.Second <= 99 &&
      dt.Millisecond >= 0 && dt.Millisecond <= 999) {
    char buf[] = "0000-00-00 00:00:00:000";
    // Each offset is the position just past its field, and the separators of the template stay
    // untouched.
    PutDigits(buf + 4, dt.Year, 4);
    PutDigits(buf + 7, dt.Month, 2);
    PutDigits(buf + 10, dt.Day, 2);
    PutDigits(buf + 13, dt.Hour, 2);
    PutDigits(buf + 16, dt.Minute, 2);
    PutDigits(buf + 19, dt.Second, 2);
    PutDigits(buf + 23, dt.Millisecond, 3);
    out.append(buf, sizeof buf - 1);
    return;
  }
  // A field out of range is printed at its full width or with its sign instead of being cut.
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d:%03d", dt.Year, dt.Month, dt.Day,
                dt.Hour, dt.Minute, dt.Second, dt.Millisecond);
  out.append(buf);
}

std::string FormatLogStamp(const TDateTime& dt) {
  std::string stamp;
  AppendLogStamp(stamp, dt);
  return stamp;
}

std::optional<TDateTime> ParseDateTime(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size() && text[pos] == ' ') ++pos;
  TDateTime dt;
  if (!ReadNumber(text, pos, 4, dt.Year)) return std::nullopt;
  if (pos >= text.size() || text[pos++] != '-') return std::nullopt;
  if (!ReadNumber(text, pos, 2, dt.Month)) return std::nullopt;
  if (pos >= text.size() || text[pos++] != '-') return std::nullopt;
  if (!ReadNumber(text, pos, 2, dt.Day)) return std::nullopt;
  // The month is checked before DaysInMonth is called, because that uses it as an index.
  if (dt.Year < 1 || dt.Month < 1 || dt.Month > 12 || dt.Day < 1 ||
      dt.Day > DaysInMonth(dt.Year, dt.Month)) {
    return std::nullopt;
  }
  size_t blanks = pos;
  while (pos < text.size() && text[pos] == ' ') ++pos;
  if (pos < text.size()) {
    // A time needs at least one blank before it, so "2024-03-05T10:00" is refused; trailing blanks
    // alone leave midnight.
    if (pos == blanks) return std::nullopt;
    if (!ReadNumber(text, pos, 2, dt.Hour)) return std::nullopt;
    if (pos >= text.size() || text[pos++] != ':') return std::nullopt;
    if (!ReadNumber(text, pos, 2, dt.Minute)) return std::nullopt;
    if (pos < text.size() && text[pos] == ':') {
      ++pos;
      if (!ReadNumber(text, pos, 2, dt.Second)) return std::nullopt;
      if (pos < text.size() && text[pos] == ':') {
        ++pos;
        // After ":" the digits are a plain count, so ":5" is 5 ms, whereas ".5" below is 500 ms.
        if (!ReadNumber(text, pos, 3, dt.Millisecond)) return std::nullopt;
      } else if (pos < text.size() && text[pos] == '.') {
        // A decimal fraction of up to nine digits (SQL Server's datetime2 gives seven); what lies
        // beyond the milliseconds is dropped.
        ++pos;
        int digits = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 9) {
          if (digits < 3) dt.Millisecond = dt.Millisecond * 10 + (text[pos] - '0');
          ++pos;
          ++digits;
        }
        if (digits == 0) return std::nullopt;
        // Scales a short fraction up to milliseconds: ".5" goes 5, 50, 500.
        for (int d = digits; d < 3; ++d) dt.Millisecond *= 10;
      }
    }
    while (pos < text.size() && text[pos] == ' ') ++pos;
    // Anything left over refuses the whole text, a tenth fraction digit included.
    if (pos != text.size()) return std::nullopt;
    if (dt.Hour > 23 || dt.Minute > 59 || dt.Second > 59) return std::nullopt;
  }
  return dt;
}

bool IsCalendarDay(const std::string& text) {
  // ParseDateTime also takes "2024-3-5" and leading blanks, so the exact shape is checked first
  // and only the calendar is left to it.
  if (text.size() != 10) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((i == 4 || i == 7) ? text[i] != '-' : (text[i] < '0' || text[i] > '9')) return false;
  }
  return ParseDateTime(text + " 00:00:00").has_value();
}

int64_t UnixSecondsOfLocal(const TDateTime& dt) {
  std::tm fields{};
  // std::tm counts years from 1900 and months from 0. Milliseconds have no field there and are
  // dropped.
  fields.tm_year = dt.Year - 1900;
  fields.tm_mon = dt.Month - 1;
  fields.tm_mday = dt.Day;
  fields.tm_hour = dt.Hour;
  fields.tm_min = dt.Minute;
  fields.tm_sec = dt.Second;
  fields.tm_isdst = -1;  // the zone's rules say whether daylight saving holds then
  return static_cast<int64_t>(std::mktime(&fields));
}

}  // namespace vestrel
