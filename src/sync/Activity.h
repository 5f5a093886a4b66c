// What the heartbeat and the login did last, and the batches left open by the program before, for
// the health answer and the alerts. One per program: the heartbeat, the local API's requests and
// the operator's commands all record into it. What the pushes did is the push's own record
// (TPushActivity).
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "os/Clock.h"
#include "os/DateTime.h"
#include "push/PushJournal.h"

namespace vestrel {

struct THeartbeatRecord {
  std::optional<TDateTime> Time;  // none: no beat yet
  std::string Outcome;            // "ok", "refused", "failed"
  std::string Msg;                // the platform's Msg, or the failure's text
};

// The last login: whether the platform took the account, and its Msg when it did not.
struct TLoginRecord {
  std::optional<TDateTime> Time;  // none: no login answered yet
  bool Accepted = false;
  std::string Msg;
};

class TActivity {
 public:
  // Records carry the time of clock, which outlives the records.
  explicit TActivity(const TClock& clock) : FClock(clock) {}

  void RecordHeartbeat(const std::string& outcome, const std::string& msg);
  THeartbeatRecord LastHeartbeat() const;

  // A login the platform answered: taken, or refused with its Msg.
  void RecordLogin(bool accepted, const std::string& msg);
  TLoginRecord LastLogin() const;

  // The batches found open in the journal at the start, for plant IT to tell the authority of.
  void SetOpenBatches(std::vector<TOpenBatch> batches);
  std::vector<TOpenBatch> OpenBatches() const;

 private:
  const TClock& FClock;
  mutable std::mutex FLock;
  THeartbeatRecord FHeartbeat;
  TLoginRecord FLogin;
  std::vector<TOpenBatch> FOpenBatches;
};

}  // namespace vestrel
