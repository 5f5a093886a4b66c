// What one run of the program shares among its platform sessions, the local API's routes, the
// operator's commands and the heartbeat: the program's path and clock, the configuration file with
// its copies, the delivery journal with its parked list, the login's token and reachability flag,
// what the heartbeat and the pushes did last, the refusals in a row, the plant database's connection pool, the metrics'
// counters, the platform calls in flight, the pushes' turns, the schedule's state and the heartbeat's lock. The host builds one and hands it down; a
// test builds its own. Nothing of it is reached through a global.
#pragma once

#include <filesystem>
#include <mutex>

#include "config/ConfigFile.h"
#include "log/DeliveryJournal.h"
#include "log/Metrics.h"
#include "log/ParkedRows.h"
#include "dbutil/OdbcPool.h"
#include "os/Clock.h"
#include "push/Activity.h"
#include "alerts/AlertStates.h"
#include "platform/LoginState.h"
#include "push/PendingMarks.h"
#include "platform/PlatformCalls.h"
#include "platform/PlatformSeen.h"
#include "push/PushQuarantine.h"
#include "push/PushTurn.h"
#include "sync/ScheduleStatus.h"

namespace vestrel {

class TProgramState {
 public:
  // The state of the program at exePath (its configuration file is "<exePath without
  // extension>.cfg", its delivery journal the folder "journal" beside it), reading the time from
  // clock, which outlives it.
  TProgramState(const std::filesystem::path& exePath, const TClock& clock);
  TProgramState(const TProgramState&) = delete;
  TProgramState& operator=(const TProgramState&) = delete;

  // The program's path, its folder and its clock.
  const std::filesystem::path& ProgramPath() const { return FProgramPath; }
  std::filesystem::path Folder() const { return FProgramPath.parent_path(); }
  const TClock& Clock() const { return FClock; }
  // The configuration file with the copies of its settings.
  TConfigFile& Config() { return FConfig; }
  const TConfigFile& Config() const { return FConfig; }
  // The delivery journal every push writes and the commands and routes read; its folder holds the
  // parked list.
  TDeliveryJournal& Journal() { return FJournal; }
  const TDeliveryJournal& Journal() const { return FJournal; }
  // The parked rows' list beside the journal.
  TParkedRows& Parked() { return FParked; }
  const TParkedRows& Parked() const { return FParked; }
  TLoginState& Login() { return FLogin; }
  const TLoginState& Login() const { return FLogin; }
  TActivity& Activity() { return FActivity; }
  const TActivity& Activity() const { return FActivity; }
  // The plant database's connection definition ("Database") and its pool.
  TConnectionDefs& Connections() { return FConnections; }
  const TConnectionDefs& Connections() const { return FConnections; }
  // The counters behind /system/metrics.
  TMetrics& Metrics() { return FMetrics; }
  const TMetrics& Metrics() const { return FMetrics; }
  // How often in a row the platform refused a batch of each kind (the quarantine's stuck test).
  TRefusals& Refusals() { return FRefusals; }
  const TRefusals& Refusals() const { return FRefusals; }
  // The platform calls in flight, which a stop of the program ends.
  TPlatformCalls& PlatformCalls() { return FPlatformCalls; }
  const TPlatformCalls& PlatformCalls() const { return FPlatformCalls; }
  // Since when the platform fails, and its clock against this PC's.
  TPlatformSeen& PlatformSeen() { return FPlatformSeen; }
  const TPlatformSeen& PlatformSeen() const { return FPlatformSeen; }
  // Rows the platform took whose mark failed, per kind: marked before anything more is sent.
  TPendingMarks& PendingMarks() { return FPendingMarks; }
  const TPendingMarks& PendingMarks() const { return FPendingMarks; }
  // The turns of this program's pushes, one per kind.
  TProcessTurns& PushTurns() { return FPushTurns; }
  // What the service's own schedule is doing.
  TScheduleStatus& Schedule() { return FSchedule; }
  const TScheduleStatus& Schedule() const { return FSchedule; }
  // The alerts raised and not recovered.
  TAlertStates& Alerts() { return FAlerts; }
  const TAlertStates& Alerts() const { return FAlerts; }
  // Held by the heartbeat for one beat: one beat at a time in the program.
  std::mutex& HeartbeatLock() { return FHeartbeatLock; }

 private:
  std::filesystem::path FProgramPath;
  const TClock& FClock;
  TConfigFile FConfig;
  TConnectionDefs FConnections;  // before the rest: sessions' connections go back to its pools
  TDeliveryJournal FJournal;
  TParkedRows FParked;
  TLoginState FLogin;
  TActivity FActivity;
  TRefusals FRefusals;
  TPendingMarks FPendingMarks;
  TMetrics FMetrics;
  TPlatformCalls FPlatformCalls;
  TPlatformSeen FPlatformSeen{FClock};
  TProcessTurns FPushTurns;
  TScheduleStatus FSchedule;
  TAlertStates FAlerts;
  std::mutex FHeartbeatLock;
};

}  // namespace vestrel
