// What the service's own schedule is doing, for the health answer, the metrics and the status page:
// per push kind (and the contract download) the next run, why it waits when it waits longer than
// its interval, and the last round. One per program; the schedule writes it, any thread reads it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "os/DateTime.h"

namespace vestrel {

// The name the contract download's entry goes by beside the push kinds.
inline constexpr char kContractsEntry[] = "contracts";

struct TScheduleRound {
  TDateTime Start;
  TDateTime End;
  long long Rows = 0;       // rows the platform took in the round
  std::string Outcome;      // "drained", "nothing due", "busy", "failed", "hours", "cap", "gate", "turn", "stopped"
  std::string Reason;       // the push's reason when it failed or was asked to wait
};

struct TScheduleEntry {
  std::optional<TDateTime> NextRun;  // local time; none while a round runs
  int64_t NextRunUnix = 0;           // the same moment in seconds since 1970 (UTC)
  std::string Waiting;  // why the next run lies beyond the interval: "busy", "backoff", "hours", "cap", "gate", or ""
  std::optional<TScheduleRound> LastRound;
  int FailuresInARow = 0;
};

class TScheduleStatus {
 public:
  // The schedule runs, as described (DescribeSchedule); Stopped: it runs no more, its entries go.
  void Started(const std::string& description);
  void Stopped();
  bool Running() const;
  std::string Description() const;

  void Set(const std::string& name, const TScheduleEntry& entry);
  // The entry of a kind or kContractsEntry; none when the schedule has not planned it.
  std::optional<TScheduleEntry> Of(const std::string& name) const;

 private:
  mutable std::mutex FLock;
  bool FRunning = false;
  std::string FDescription;
  std::map<std::string, TScheduleEntry> FEntries;
};

}  // namespace vestrel
