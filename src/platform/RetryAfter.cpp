/*
 * Reads a "Retry-After" text, either a count of seconds or an HTTP date, and turns it into a wait
 * from the given time. RetryAfterAsked tries the digits first and then the date, and
 * RetryAfterWait cuts its result to the limit. The strict date parser also serves HttpDateSeconds.
 * Text of neither form gives nothing and does not throw.
 */
#include "platform/RetryAfter.h"

#include <algorithm>
#include <array>
#include <string>

#include "os/DateTime.h"

namespace vestrel {

namespace {

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool Digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Expects text that Digits has accepted; the longest passed is a four-digit year, so an int is
// enough.
int Number(std::string_view text) {
  int value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  return value;
}

// "Sun, 06 Nov 1994 08:49:37 GMT" as seconds since 1970 (UTC); nothing when it is no such date.
std::optional<int64_t> ImfFixdate(std::string_view text) {
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The length is tested first, so the fixed positions read here and below lie inside the text.
  // The weekday's letters are not compared with the date.
  if (text.size() != 29 || text[3] != ',' || text[4] != ' ' || text[7] != ' ' || text[11] != ' ' ||
      text[16] != ' ' || text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT") {
    return std::nullopt;
  }
  const std::string_view day = text.substr(5, 2), year = text.substr(12, 4), hour = text.substr(17, 2),
                         minute = text.substr(20, 2), second = text.substr(23, 2);
  if (!Digits(day) || !Digits(year) || !Digits(hour) || !Digits(minute) || !Digits(second)) return std::nullopt;
  const auto month = std::find(kMonths.begin(), kMonths.end(), text.substr(8, 3));
  if (month == kMonths.end()) return std::nullopt;
  const int d = Number(day), h = Number(hour), mi = Number(minute), s = Number(second);
  // Second 60 is a leap second; it is accepted here and counted as 59 below.
  if (d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return std::nullopt;
  const int m = static_cast<int>(month - kMonths.begin()) + 1;
  // Needs the month found above; refuses a day the month lacks, such as 31 Apr.
  if (d > DaysInMonth(Number(year), m)) return std::nullopt;
  // The calendar of os/DateTime has no time zone: a GMT date's milliseconds are those since 1970 UTC.
  return ToMillis(TDateTime{Number(year), m, d, h, mi, std::min(s, 59), 0}) / 1000;
}

}  // namespace

std::optional<int64_t> HttpDateSeconds(std::string_view text) { return ImfFixdate(Trimmed(text)); }

std::optional<std::chrono::seconds> RetryAfterAsked(std::string_view text, std::chrono::system_clock::time_point now) {
  text = Trimmed(text);
  if (Digits(text)) {
    int64_t seconds = 0;
    // Capping at 2^40 on every digit keeps the next multiplication by ten within 64 bits, however
    // many digits are sent.
    for (char c : text) seconds = std::min<int64_t>(seconds * 10 + (c - '0'), int64_t{1} << 40);
    return std::chrono::seconds(seconds);
  }
  const std::optional<int64_t> at = ImfFixdate(text);
  if (!at) return std::nullopt;
  const int64_t nowSeconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // A date 90 s ahead gives 90 s; one 5 s past gives -5, which is raised to 0.
  return std::max(std::chrono::seconds(*at - nowSeconds), std::chrono::seconds(0));
}

std::optional<std::chrono::seconds> RetryAfterWait(std::string_view text, std::chrono::system_clock::time_point now) {
  const std::optional<std::chrono::seconds> asked = RetryAfterAsked(text, now);
  if (!asked) return std::nullopt;
  return std::min(*asked, kMaxRetryAfter);
}

}  // namespace vestrel
