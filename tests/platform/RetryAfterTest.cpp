/*
 * Checks how the text of a Retry-After header becomes a wait, given as whole seconds or as an HTTP
 * date measured from a passed-in time. One function cuts the wait to an hour, the other tells what
 * was asked uncut, and both give nullopt for unreadable text.
 */
#include <chrono>

#include <gtest/gtest.h>

#include "platform/RetryAfter.h"

namespace vestrel {
namespace {

using namespace std::chrono_literals;

// 2026-10-21 07:28:00 UTC.
const std::chrono::system_clock::time_point kNow = std::chrono::system_clock::time_point(1792567680s);

TEST(RetryAfter, SecondsOrAnHttpDateCutToAnHour) {
  struct TCase {
    const char* Text;
    std::optional<std::chrono::seconds> Wait;
  };
  const TCase cases[] = {
      {"120", 120s},
      {" 0 ", 0s},
      {"3600", 3600s},
      {"3601", 3600s},
      {"99999999999999999999", 3600s},
      {"Wed, 21 Oct 2026 07:30:00 GMT", 120s},
      {"Wed, 21 Oct 2026 07:27:00 GMT", 0s},   // already past
      {"Thu, 22 Oct 2026 07:28:00 GMT", 3600s},
      {"", std::nullopt},
      {"-5", std::nullopt},
      {"1.5", std::nullopt},
      {"soon", std::nullopt},
      {"Wed, 21 Oct 2026 07:30:00 UTC", std::nullopt},
      {"Wed, 21 Okt 2026 07:30:00 GMT", std::nullopt},
      {"Wed, 21 Oct 2026 25:30:00 GMT", std::nullopt},
  };
  // The fixed time makes the date cases exact: 07:30:00 less 07:28:00 is 120 s. Digits too many
  // for a 64-bit number still count as a long wait, 3600 s.
  for (const TCase& c : cases) {
    EXPECT_EQ(RetryAfterWait(c.Text, kNow), c.Wait) << "'" << c.Text << "'";
  }
  // What was asked, for saying it beside the wait taken.
  EXPECT_EQ(RetryAfterAsked("99999", kNow), 99999s);
  EXPECT_EQ(RetryAfterAsked("36000", kNow), 36000s);
  // One day later is 86400 s, which the table above cuts to 3600 s.
  EXPECT_EQ(RetryAfterAsked("Thu, 22 Oct 2026 07:28:00 GMT", kNow), 86400s);
  EXPECT_EQ(RetryAfterAsked("soon", kNow), std::nullopt);
}

}  // namespace
}  // namespace vestrel
