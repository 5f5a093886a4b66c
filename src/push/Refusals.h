// How often in a row the platform refused a batch of each kind: the quarantine's test of a stuck
// queue, and health's.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "push/PushOutcome.h"

namespace vestrel {

// After how many refusals in a row of a batch beginning with the same row a push kind is stuck.
inline constexpr int kStuckAfter = 3;

// How often in a row the platform refused a batch of a kind beginning with the same row (a stuck
// queue), and its reason the last time.
struct TRefusalRecord {
  std::string FirstRow;  // the key of the refused batches' first row (RowKey)
  int InARow = 0;
  std::string Msg;
};

// The refusals in a row of every kind: one per program, counted by every push and read by the
// quarantine and health.
class TRefusals {
 public:
  // Counts the push of the kind: a refusal (not of the login) of a batch beginning with the row of
  // the last ones adds one, another refusal starts anew, a push that ended well clears it; a push
  // that found nothing due, or failed otherwise, changes nothing.
  void Record(const std::string& kind, const TPushOutcome& outcome);
  TRefusalRecord Of(const std::string& kind) const;

 private:
  mutable std::mutex FLock;
  std::map<std::string, TRefusalRecord> FKinds;
};

}  // namespace vestrel
