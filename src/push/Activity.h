// What the heartbeat and the pushes did last, for the health answer: the last beat with its
// outcome and Msg; per push kind the last success and the last failure with its reason. One per
// program: each request has a platform session of its own, and health tells of them all.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "os/Clock.h"
#include "os/DateTime.h"

namespace vestrel {

struct TPushOutcome;

struct THeartbeatRecord {
  std::optional<TDateTime> Time;  // none: no beat yet
  std::string Outcome;            // "ok", "refused", "failed"
  std::string Msg;                // the platform's Msg, or the failure's text
};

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

// The last login: whether the platform took the account, and its Msg when it did not.
struct TLoginRecord {
  std::optional<TDateTime> Time;  // none: no login answered yet
  bool Accepted = false;
  std::string Msg;
};

// A journaled batch with no outcome when the program started: it was in flight when the program
// before was stopped (a kill, a power cut), so the platform may have taken its rows unmarked.
struct TOpenBatch {
  TDateTime Time;
  std::string Kind;
  std::string Batch;
  size_t Rows = 0;
};

class TActivity {
 public:
  // Records carry the time of clock, which outlives the records.
  explicit TActivity(const TClock& clock) : FClock(clock) {}

  void RecordHeartbeat(const std::string& outcome, const std::string& msg);
  THeartbeatRecord LastHeartbeat() const;

  // Records one push of the kind ("SynProductionInfo", ...). A push that sent nothing because
  // nothing was due changes nothing.
  void RecordPush(const std::string& kind, const TPushOutcome& outcome);
  TPushRecord PushRecord(const std::string& kind) const;

  // A login the platform answered: taken, or refused with its Msg.
  void RecordLogin(bool accepted, const std::string& msg);
  TLoginRecord LastLogin() const;

  // The last push that failed on the plant database (its selection or its connection), when the
  // steady clock said it (the system's, as the database probe's), and why; none: none yet.
  struct TDatabaseFailure {
    std::chrono::steady_clock::time_point At;
    std::string Reason;
  };
  std::optional<TDatabaseFailure> LastDatabaseFailure() const;

  // The batches found open in the journal at the start, for plant IT to tell the authority of.
  void SetOpenBatches(std::vector<TOpenBatch> batches);
  std::vector<TOpenBatch> OpenBatches() const;

  // The rows of the kind the platform took a minute, over the last 15 minutes, or over the time
  // since the records began when that is shorter (at least a minute).
  double RowsPerMinute(const std::string& kind) const;

 private:
  const TClock& FClock;
  const std::chrono::steady_clock::time_point FBegan = FClock.Steady();
  mutable std::mutex FLock;
  THeartbeatRecord FHeartbeat;
  std::map<std::string, TPushRecord> FPushes;
  TLoginRecord FLogin;
  std::vector<TOpenBatch> FOpenBatches;
  std::optional<TDatabaseFailure> FDatabaseFailure;
  // Per kind, the batches taken over the last 15 minutes: when, and how many rows.
  std::map<std::string, std::deque<std::pair<std::chrono::steady_clock::time_point, size_t>>> FTaken;
};

}  // namespace vestrel
