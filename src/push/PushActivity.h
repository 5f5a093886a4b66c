// What the pushes did last, per kind, for health, the metrics and the alerts: the last success and
// the last failure with its reason, whether the kind fails here, the platform's last wait, the
// rows taken over the last minutes, and the last failure of the plant database. One per program:
// each request has a platform session of its own, and health tells of them all.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "os/Clock.h"
#include "os/DateTime.h"

namespace vestrel {

struct TPushOutcome;

struct TPushRecord {
  std::optional<TDateTime> LastSuccess;
  std::optional<TDateTime> LastFailure;
  std::string LastFailureReason;
  std::string LastFailureKind;  // FailureName of the last failure
  std::string LastFailureMsg;   // the platform's Msg when it refused, else ""
  // Why a push ended for a reason of the program's or the plant's (TPushOutcome::FailedHere),
  // "" once a push of the kind ended well (nothing due included).
  std::string Failing;
  // Until when the platform last asked to be left alone (a "Retry-After"), until a batch is taken.
  std::optional<TDateTime> WaitAsked;
};

class TPushActivity {
 public:
  // Records carry the time of clock, which outlives the records.
  explicit TPushActivity(const TClock& clock) : FClock(clock) {}

  // Records one push of the kind ("SynProductionInfo", ...). A push that sent nothing because
  // nothing was due changes only whether the kind fails here.
  void RecordPush(const std::string& kind, const TPushOutcome& outcome);
  TPushRecord PushRecord(const std::string& kind) const;

  // The last push that failed on the plant database (its selection or its connection), when the
  // steady clock said it (the system's, as the database probe's), and why; none: none yet.
  struct TDatabaseFailure {
    std::chrono::steady_clock::time_point At;
    std::string Reason;
  };
  std::optional<TDatabaseFailure> LastDatabaseFailure() const;

  // The rows of the kind the platform took a minute, over the last 15 minutes, or over the time
  // since the records began when that is shorter (at least a minute).
  double RowsPerMinute(const std::string& kind) const;

 private:
  const TClock& FClock;
  const std::chrono::steady_clock::time_point FBegan = FClock.Steady();
  mutable std::mutex FLock;
  std::map<std::string, TPushRecord> FPushes;
  std::optional<TDatabaseFailure> FDatabaseFailure;
  // Per kind, the batches taken over the last 15 minutes: when, and how many rows.
  std::map<std::string, std::deque<std::pair<std::chrono::steady_clock::time_point, size_t>>> FTaken;
};

}  // namespace vestrel
