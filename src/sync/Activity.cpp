#include "sync/Activity.h"

#include "os/Clock.h"
#include "sync/PushOutcome.h"

namespace vestrel {

void TActivity::RecordHeartbeat(const std::string& outcome, const std::string& msg) {
  std::lock_guard guard(FLock);
  FHeartbeat = {FClock.Now(), outcome, msg};
}

THeartbeatRecord TActivity::LastHeartbeat() const {
  std::lock_guard guard(FLock);
  return FHeartbeat;
}

void TActivity::RecordPush(const std::string& kind, const TPushOutcome& outcome) {
  std::lock_guard guard(FLock);
  TPushRecord& r = FPushes[kind];
  // Cleared only by a push that ended well: a refusal or a lost connection after a failure here
  // says nothing of whether the failure is mended.
  if (outcome.FailedHere()) {
    r.Failing = outcome.Reason;
  } else if (outcome.Failure == TPushFailure::None) {
    r.Failing.clear();
  }
  if (outcome.NothingDue()) return;
  const TDateTime now = FClock.Now();
  if (outcome.Accepted() && outcome.Reason.empty()) {
    r.LastSuccess = now;
    r.WaitAsked.reset();
    return;
  }
  r.LastFailure = now;
  if (outcome.RetryAfter) r.WaitAsked = AddMillis(now, outcome.RetryAfter->count() * 1000);
  r.LastFailureReason = outcome.Reason;
  r.LastFailureKind = FailureName(outcome.Failure);
  r.LastFailureMsg = outcome.Refused() ? outcome.Msg : "";
}

TPushRecord TActivity::PushRecord(const std::string& kind) const {
  std::lock_guard guard(FLock);
  const auto it = FPushes.find(kind);
  return it == FPushes.end() ? TPushRecord{} : it->second;
}

}  // namespace vestrel
