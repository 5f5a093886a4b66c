/*
 * Keeps, behind one lock, when the present run of failed calls began, why the last one failed, and
 * the last clock offset; the getters return copies, so threads may report and read at once.
 */
#include "platform/PlatformSeen.h"

#include "platform/RetryAfter.h"

namespace vestrel {

void TPlatformSeen::Answered(int status, const std::string& date, std::chrono::system_clock::time_point now) {
  // The platform's Date changes once a second; a busy second's answers repeat it.
  thread_local std::string parsedDate;
  // One cache per thread, so the date is parsed before the lock is taken.
  thread_local std::optional<int64_t> parsedTime;
  if (date != parsedDate) {
    parsedTime = HttpDateSeconds(date);
    parsedDate = date;
  }
  const std::optional<int64_t> platformTime = parsedTime;
  std::lock_guard guard(FLock);
  if (platformTime) {
    const int64_t ours = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    FReading = TClockReading{*platformTime - ours, FClock.Now()};
  }
  // A 429 comes from a platform that is up, so it ends a run of failures as a 200 does.
  if (status >= 500 || (status >= 400 && status != 429)) {
    // Set once per run; later failures replace only the reason.
    if (!FDownSince) FDownSince = FClock.Now();
    FDownReason = "HTTP " + std::to_string(status);
    return;
  }
  FDownSince.reset();
  FDownReason.clear();
}

void TPlatformSeen::Failed(const std::string& reason) {
  std::lock_guard guard(FLock);
  if (!FDownSince) FDownSince = FClock.Now();
  FDownReason = reason;
}

std::optional<TDateTime> TPlatformSeen::DownSince() const {
  std::lock_guard guard(FLock);
  return FDownSince;
}

std::string TPlatformSeen::DownReason() const {
  std::lock_guard guard(FLock);
  return FDownReason;
}

std::optional<TClockReading> TPlatformSeen::Clock() const {
  std::lock_guard guard(FLock);
  return FReading;
}

}  // namespace vestrel
