/*
 * Keeps, behind one mutex, what each push last came to, and answers readers with copies, so no
 * reference outlives the lock. A finished push updates the kind's failing state first, then any
 * database failure, the rows taken and lastly its success or failure. The rate is worked out from
 * the taken batches when asked.
 */
#include "push/PushActivity.h"

#include <algorithm>

#include "os/Clock.h"
#include "push/PushOutcome.h"

namespace vestrel {

namespace {

constexpr auto kRateWindow = std::chrono::minutes(15);

}  // namespace

void TPushActivity::RecordPush(const std::string& kind, const TPushOutcome& outcome) {
  std::lock_guard guard(FLock);
  TPushRecord& r = FPushes[kind];
  // Cleared only by a push that ended well: a refusal or a lost connection after a failure here
  // says nothing of whether the failure is mended.
  if (outcome.FailedHere()) {
    r.Failing = outcome.Reason;
  } else if (outcome.Failure == TPushFailure::None) {
    r.Failing.clear();
  }
  if (outcome.DatabaseFailed()) {
    FDatabaseFailure = TDatabaseFailure{std::chrono::steady_clock::now(), outcome.Reason};
  }
  if (outcome.NothingDue()) return;
  const TDateTime now = FClock.Now();
  // Tested apart from EndedWell: a batch accepted but left unmarked counts towards the rate and is
  // still recorded as a failure below.
  if (outcome.Accepted() && outcome.Sent > 0) {
    auto& taken = FTaken[kind];
    taken.emplace_back(FClock.Steady(), outcome.Sent - outcome.Parked);
    while (!taken.empty() && FClock.Steady() - taken.front().first > kRateWindow) taken.pop_front();
  }
  if (outcome.EndedWell()) {
    r.LastSuccess = now;
    r.WaitAsked.reset();
    return;
  }
  r.LastFailure = now;
  // A failure without a wait leaves an earlier one standing.
  if (outcome.RetryAfter) r.WaitAsked = AddMillis(now, outcome.RetryAfter->count() * 1000);
  r.LastFailureReason = outcome.Reason;
  r.LastFailureKind = FailureName(outcome.Failure);
  r.LastFailureMsg = outcome.Refused() ? outcome.Msg : "";
}

TPushRecord TPushActivity::PushRecord(const std::string& kind) const {
  std::lock_guard guard(FLock);
  const auto it = FPushes.find(kind);
  return it == FPushes.end() ? TPushRecord{} : it->second;
}

std::optional<TPushActivity::TDatabaseFailure> TPushActivity::LastDatabaseFailure() const {
  std::lock_guard guard(FLock);
  return FDatabaseFailure;
}

double TPushActivity::RowsPerMinute(const std::string& kind) const {
  std::lock_guard guard(FLock);
  const auto it = FTaken.find(kind);
  if (it == FTaken.end()) return 0;
  size_t rows = 0;
  const auto now = FClock.Steady();
  for (const auto& [at, n] : it->second) {
    // Old batches are dropped only when the kind has another taken, so a quiet kind's stale ones
    // are skipped here.
    if (now - at <= kRateWindow) rows += n;
  }
  // Right after a start the window holds only the minutes seen, not fifteen.
  const auto seen = std::clamp<std::chrono::steady_clock::duration>(now - FBegan, std::chrono::minutes(1), kRateWindow);
  // 60 rows four minutes after the start give 15 a minute; 30 rows after 20 seconds give 30, not
  // 90.
  return static_cast<double>(rows) / std::chrono::duration<double, std::ratio<60>>(seen).count();
}

}  // namespace vestrel
