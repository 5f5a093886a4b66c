/*
 * Works out when a push kind's next round runs and how many rows may go in a minute. After turns
 * the way a round ended into a wait, with Failed and Offset lengthening and spreading it, and
 * Later moves the result into the allowed hours. The rate cap keeps the recent batches: Room is
 * asked before a batch, FreeAt when there is no room, and Sent records what went.
 */
#include "scheduler/RoundPlan.h"

#include <algorithm>

namespace vestrel {

const char* RoundEndName(TRoundEnd end) {
  switch (end) {
    case TRoundEnd::Drained: return "drained";
    case TRoundEnd::NothingDue: return "nothing due";
    case TRoundEnd::Busy: return "busy";
    case TRoundEnd::Refused: return "refused";
    case TRoundEnd::Failed: return "failed";
    case TRoundEnd::Hours: return "hours";
    case TRoundEnd::Cap: return "cap";
    case TRoundEnd::Gate: return "gate";
    case TRoundEnd::Turn: return "turn";
    case TRoundEnd::Stopped: return "stopped";
  }
  return "";
}

// The first failure already doubles: an interval of 60 s gives 120, then 240, as far as the limit
// allows. An interval above kMaxBackoff is its own limit, so backing off never shortens it.
std::chrono::seconds TBackoff::Failed() {
  ++FFailures;
  const std::chrono::seconds most = std::max(FEvery, kMaxBackoff);
  std::chrono::seconds wait = FEvery;
  for (int i = 0; i < FFailures && wait < most; ++i) wait *= 2;
  return std::min(wait, most);
}

TRoundPlan::TRoundPlan(const TScheduleSettings& settings)
    : FEvery(settings.EverySeconds), FHours(settings.Hours), FBackoff(std::chrono::seconds(settings.EverySeconds)) {}

TNextRound TRoundPlan::Later(const TDateTime& now, std::chrono::milliseconds wait, std::chrono::milliseconds offset,
                             std::string waiting) const {
  TNextRound next{AddMillis(now, (wait + offset).count()), std::move(waiting)};
  // A time outside the hours moves to the next opening, plus the offset again so held rounds do
  // not all start at that moment.
  if (!FHours.Allows(next.At)) {
    next.At = AddMillis(FHours.NextAllowed(next.At), offset.count());
    next.Waiting = "hours";
  }
  return next;
}

// With an interval of 300 s and a wait of 600 s, random 0.5 gives 30 s; a shorter wait still
// spreads over a tenth of the interval.
std::chrono::milliseconds TRoundPlan::Offset(double random, std::chrono::milliseconds wait) const {
  const double tenth = static_cast<double>(std::max<std::chrono::milliseconds>(wait, FEvery).count()) / 10.0;
  return std::chrono::milliseconds(static_cast<int64_t>(std::clamp(random, 0.0, 1.0) * tenth));
}

TNextRound TRoundPlan::First(const TDateTime& now, double random) const {
  return Later(now, std::chrono::milliseconds(0), Offset(random, FEvery), "");
}

TNextRound TRoundPlan::After(TRoundEnd end, bool tookRows, const TDateTime& now, double random,
                             std::chrono::seconds busyWait, const TDateTime& capFreeAt) {
  // Before the switch, so a round that took rows and then failed reports its success first.
  if (tookRows) FBackoff.Succeeded();
  switch (end) {
    case TRoundEnd::Failed: {
      // The offset of a back-off is up to a tenth of its own wait, so plants that lost the
      // platform together come back spread out.
      const std::chrono::seconds wait = FBackoff.Failed();
      return Later(now, wait, Offset(random, wait), "backoff");
    }
    case TRoundEnd::Busy:
      // "Retry-After: 0" (or a date past) is no reason to call again at once.
      return Later(now, std::max<std::chrono::milliseconds>(busyWait, std::chrono::seconds(1)), Offset(random, FEvery),
                   "busy");
    case TRoundEnd::Cap: {
      const int64_t wait = std::max<int64_t>(0, ToMillis(capFreeAt) - ToMillis(now));
      return Later(now, std::chrono::milliseconds(wait), {}, "cap");
    }
    case TRoundEnd::Gate:
      return Later(now, std::min<std::chrono::milliseconds>(kGateLookEvery, FEvery), {}, "gate");
    case TRoundEnd::Hours:
      return Later(now, std::chrono::milliseconds(0), Offset(random, FEvery), "hours");
    case TRoundEnd::Drained:
    case TRoundEnd::NothingDue:
    case TRoundEnd::Refused:
    case TRoundEnd::Turn:
    case TRoundEnd::Stopped:
      break;
  }
  return Later(now, FEvery, Offset(random, FEvery), "");
}

// Relies on batches being added in time order: it drops from the front and stops at the first one
// younger than a minute.
size_t TRateCap::InTheMinute(std::chrono::steady_clock::time_point now) {
  while (!FSent.empty() && now - FSent.front().first >= std::chrono::minutes(1)) FSent.pop_front();
  size_t rows = 0;
  for (const auto& sent : FSent) rows += sent.second;
  return rows;
}

size_t TRateCap::Room(std::chrono::steady_clock::time_point now, size_t full) {
  if (FRowsPerMinute <= 0) return full;
  const size_t cap = static_cast<size_t>(FRowsPerMinute);
  const size_t used = InTheMinute(now);
  const size_t room = used >= cap ? 0 : cap - used;
  // All or nothing, to avoid tiny batches: with a cap of 100, 80 used and full 30, the 20 left
  // count as none. A cap below full must be wholly free.
  return room >= std::min(cap, full) ? std::min(room, full) : 0;
}

std::chrono::steady_clock::time_point TRateCap::FreeAt(std::chrono::steady_clock::time_point now, size_t full) {
  if (Room(now, full) > 0) return now;
  const size_t cap = static_cast<size_t>(FRowsPerMinute);
  size_t used = InTheMinute(now);
  for (const auto& [started, rows] : FSent) {
    used -= rows;
    // The inner min keeps the unsigned subtraction from wrapping when more rows went than the cap.
    if (cap - std::min(cap, used) >= std::min(cap, full)) return started + std::chrono::minutes(1);
  }
  return now;  // not reached: with every batch gone the whole cap is free
}

void TRateCap::Sent(size_t rows, std::chrono::steady_clock::time_point started) {
  if (FRowsPerMinute <= 0 || rows == 0) return;
  FSent.emplace_back(started, rows);
}

}  // namespace vestrel
