// When a kind's next scheduled round starts, from how its last one ended: the interval, the
// platform's "Retry-After", a back-off that doubles per failure, the hours and the rate cap; each
// start moved by a small random offset so that plants configured alike do not call at once.
#pragma once

#include <chrono>
#include <deque>
#include <string>

#include "config/ScheduleSettings.h"
#include "os/DateTime.h"

namespace vestrel {

// The longest back-off after failures in a row (or the interval, when that is longer).
inline constexpr std::chrono::seconds kMaxBackoff{1800};

// How a scheduled round ended.
enum class TRoundEnd {
  Drained,     // it sent batches until nothing was due
  NothingDue,  // nothing was due at its start
  Busy,        // the platform asked to wait ("Retry-After")
  Refused,     // the platform refused the batch's rows (the quarantine judges them)
  Failed,      // a push failed (the platform unreachable or answering errors, a lost login, the database, ...)
  Hours,       // the hours ended (or had not begun)
  Cap,         // the rate cap allows no more rows for now
  Gate,        // the heartbeat has no login or takes the platform as unreachable
  Turn,        // another push of the kind kept its turn
  Stopped,     // the program is stopping
};

// "drained", "nothing due", "busy", "refused", "failed", "hours", "cap", "gate", "turn", "stopped".
const char* RoundEndName(TRoundEnd end);

// The wait after failures in a row: the interval doubled per failure, up to kMaxBackoff (or the
// interval when that is longer); back to the interval at the first batch the platform takes.
class TBackoff {
 public:
  explicit TBackoff(std::chrono::seconds every) : FEvery(every) {}
  // One more failure in a row: the wait before the next round (before its random offset).
  std::chrono::seconds Failed();
  // A batch was taken: the next failure waits twice the interval again.
  void Succeeded() { FFailures = 0; }
  int FailuresInARow() const { return FFailures; }
  // The count a plan before this one had reached (the settings changed, the failures did not).
  void KeepFailuresInARow(int failures) { FFailures = failures; }

 private:
  std::chrono::seconds FEvery;
  int FFailures = 0;
};

// The next start of a round and why it lies beyond the interval ("busy", "backoff", "hours",
// "cap", "gate", or "" when it does not).
struct TNextRound {
  TDateTime At;
  std::string Waiting;
};

// The plan of one kind's rounds under the settings. The random offset is the caller's number in
// [0, 1) (a test gives its own): that share of a tenth of the wait.
class TRoundPlan {
 public:
  explicit TRoundPlan(const TScheduleSettings& settings);

  // The first round after a start at now.
  TNextRound First(const TDateTime& now, double random) const;
  // The round after one that ended at now as end; tookRows: the platform took a batch in it.
  // busyWait: the platform's wait (Busy); capFreeAt: when the cap lets a batch go (Cap).
  TNextRound After(TRoundEnd end, bool tookRows, const TDateTime& now, double random,
                   std::chrono::seconds busyWait = {}, const TDateTime& capFreeAt = {});
  int FailuresInARow() const { return FBackoff.FailuresInARow(); }
  void KeepFailuresInARow(int failures) { FBackoff.KeepFailuresInARow(failures); }

 private:
  // now + wait + offset, moved into the hours ("hours" then; the offset kept).
  TNextRound Later(const TDateTime& now, std::chrono::milliseconds wait, std::chrono::milliseconds offset,
                   std::string waiting) const;
  // The random share of a tenth of the wait (of the interval when that is longer).
  std::chrono::milliseconds Offset(double random, std::chrono::milliseconds wait) const;

  std::chrono::seconds FEvery;
  TWeekHours FHours;
  TBackoff FBackoff;
};

// MaxRowsPerMinute as a ceiling: no 60 seconds carry more rows than the cap, across the kinds.
// A batch counts at the time it begins. It goes once there is room for a whole batch of its kind,
// or for the cap when that is less (a batch is then cut to the cap: a cap of 10 sends 10 a minute).
class TRateCap {
 public:
  // 0: no cap.
  explicit TRateCap(int rowsPerMinute) : FRowsPerMinute(rowsPerMinute) {}
  // Another cap from now; the rows of the minute so far still count against it.
  void SetRowsPerMinute(int rowsPerMinute) { FRowsPerMinute = rowsPerMinute; }
  // The rows a batch begun at now may carry, full being a whole batch of its kind: full itself
  // when no cap is set, 0 while it must wait.
  size_t Room(std::chrono::steady_clock::time_point now, size_t full);
  // When Room gives a batch of the kind room again (now when it does already).
  std::chrono::steady_clock::time_point FreeAt(std::chrono::steady_clock::time_point now, size_t full);
  // A batch of rows sent, begun at started.
  void Sent(size_t rows, std::chrono::steady_clock::time_point started);

 private:
  // Forgets the batches begun a minute or more before now; the rows of the others.
  size_t InTheMinute(std::chrono::steady_clock::time_point now);

  int FRowsPerMinute;
  std::deque<std::pair<std::chrono::steady_clock::time_point, size_t>> FSent;  // oldest first
};

// While the heartbeat has no login, how often a round looks again (no platform or database call).
inline constexpr std::chrono::seconds kGateLookEvery{5};

}  // namespace vestrel
