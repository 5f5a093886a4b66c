#include "sync/Activity.h"

#include <map>
#include <mutex>

#include "os/Clock.h"
#include "sync/PlatformPush.h"

namespace vestrel {

namespace {

struct TActivity {
  std::mutex Lock;

  THeartbeatRecord Heartbeat;
  std::map<std::string, TPushRecord> Pushes;
};

TActivity& Activity() {
  static TActivity* activity = new TActivity;
  return *activity;
}

}  // namespace

void RecordHeartbeat(const std::string& outcome, const std::string& msg) {
  TActivity& a = Activity();
  std::lock_guard guard(a.Lock);
  a.Heartbeat = {CurrentClock().Now(), outcome, msg};
}

THeartbeatRecord LastHeartbeat() {
  TActivity& a = Activity();
  std::lock_guard guard(a.Lock);
  return a.Heartbeat;
}

void RecordPush(const std::string& kind, const TPushOutcome& outcome) {
  TActivity& a = Activity();
  std::lock_guard guard(a.Lock);
  TPushRecord& r = a.Pushes[kind];
  // Cleared only by a push that ended well: a refusal or a lost connection after a failure here
  // says nothing of whether the failure is mended.
  if (outcome.FailedHere()) {
    r.Failing = outcome.Reason;
  } else if (outcome.Failure == TPushFailure::None) {
    r.Failing.clear();
  }
  if (outcome.NothingDue()) return;
  const TDateTime now = CurrentClock().Now();
  if (outcome.Accepted() && outcome.Reason.empty()) {
    r.LastSuccess = now;
    r.RefusedInARow = 0;
    r.RefusedFirstRow.clear();
    r.RefusedMsg.clear();
    return;
  }
  r.LastFailure = now;
  r.LastFailureReason = outcome.Reason;
  r.LastFailureKind = FailureName(outcome.Failure);
  r.LastFailureMsg = outcome.Refused() ? outcome.Msg : "";
  // A lost login is the token's refusal, not the rows': the heartbeat logs in again.
  if (outcome.Refused() && !LoginLost(outcome.Msg)) {
    if (r.RefusedInARow > 0 && r.RefusedFirstRow == outcome.FirstRow) {
      ++r.RefusedInARow;
    } else {
      r.RefusedInARow = 1;
      r.RefusedFirstRow = outcome.FirstRow;
    }
    r.RefusedMsg = outcome.Msg;
  }
}

TPushRecord PushRecord(const std::string& kind) {
  TActivity& a = Activity();
  std::lock_guard guard(a.Lock);
  const auto it = a.Pushes.find(kind);
  return it == a.Pushes.end() ? TPushRecord{} : it->second;
}

void ForgetActivity() {
  TActivity& a = Activity();
  std::lock_guard guard(a.Lock);
  a.Heartbeat = {};
  a.Pushes.clear();
}

}  // namespace vestrel
