// What one run of the program shares among its platform sessions, the local API's routes, the
// operator's commands and the heartbeat: the program's path and clock, the configuration file with
// its copies, the delivery journal with its parked list, the login's token and reachability flag,
// what the heartbeat and the login did last, what the pushes keep between pushes (the refusals in
// a row, the marks owed, the turns, what each kind did last), the plant database's connection
// pool, the metrics' counters, the platform calls in flight, the schedule's state and the
// heartbeat's lock. The host builds one and hands it down; a test builds its own. Nothing of it is
// reached through a global. The alerts raised are the program's assembly's (TProgram), not part of
// it.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

#include "config/ConfigFile.h"
#include "config/NetworkSettings.h"
#include "config/SettingsReloads.h"
#include "log/DeliveryJournal.h"
#include "log/Metrics.h"
#include "log/ParkedRows.h"
#include "dbutil/OdbcPool.h"
#include "os/Clock.h"
#include "platform/PlatformClient.h"
#include "platform/LoginState.h"
#include "platform/PlatformCalls.h"
#include "platform/PlatformSeen.h"
#include "push/PushRecords.h"
#include "sync/Activity.h"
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
  // The configuration file taken anew while the program runs, and what the reloads did.
  TSettingsReloads& Reloads() { return FReloads; }
  const TSettingsReloads& Reloads() const { return FReloads; }
  // The delivery journal every push writes and the commands and routes read; its folder holds the
  // parked list.
  TDeliveryJournal& Journal() { return FJournal; }
  const TDeliveryJournal& Journal() const { return FJournal; }
  // The parked rows' list beside the journal.
  TParkedRows& Parked() { return FParked; }
  const TParkedRows& Parked() const { return FParked; }
  TLoginState& Login() { return FLogin; }
  const TLoginState& Login() const { return FLogin; }
  // What the heartbeat and the login did last, and the batches the program before left open.
  TActivity& Activity() { return FActivity; }
  const TActivity& Activity() const { return FActivity; }
  // The plant database's connection definition ("Database") and its pool.
  TConnectionDefs& Connections() { return FConnections; }
  const TConnectionDefs& Connections() const { return FConnections; }
  // The counters behind /system/metrics.
  TMetrics& Metrics() { return FMetrics; }
  const TMetrics& Metrics() const { return FMetrics; }
  // What the pushes keep from one push to the next: the refusals in a row, the marks owed, the turns,
  // and what each kind did last.
  TPushRecords& Pushes() { return FPushes; }
  const TPushRecords& Pushes() const { return FPushes; }
  // The platform calls in flight, which a stop of the program ends.
  TPlatformCalls& PlatformCalls() { return FPlatformCalls; }
  const TPlatformCalls& PlatformCalls() const { return FPlatformCalls; }
  // Since when the platform fails, and its clock against this PC's.
  TPlatformSeen& PlatformSeen() { return FPlatformSeen; }
  // The transport to the platform this program was built for, counted in Metrics() and PlatformSeen().
  const std::shared_ptr<TPlatformTransport>& PlatformTransport() const { return FPlatformTransport; }
  // The program's outgoing HTTP (the platform's transport and the robots' messages go through it),
  // as the configuration file's "[Network]" section said at the start.
  const std::shared_ptr<const THttpClient>& HttpClient() const { return FHttpClient; }
  const TPlatformSeen& PlatformSeen() const { return FPlatformSeen; }
  // What the service's own schedule is doing.
  TScheduleStatus& Schedule() { return FSchedule; }
  const TScheduleStatus& Schedule() const { return FSchedule; }
  // Held by the heartbeat for one beat: one beat at a time in the program.
  std::mutex& HeartbeatLock() { return FHeartbeatLock; }

 private:
  std::filesystem::path FProgramPath;
  const TClock& FClock;
  TConfigFile FConfig;
  TSettingsReloads FReloads{FConfig, FClock};
  TConnectionDefs FConnections;  // before the rest: sessions' connections go back to its pools
  TDeliveryJournal FJournal;
  TParkedRows FParked;
  TLoginState FLogin;
  TActivity FActivity;
  TPushRecords FPushes;
  TMetrics FMetrics;
  TPlatformCalls FPlatformCalls;
  TPlatformSeen FPlatformSeen{FClock};
  // The program's one HTTP client, for the platform and the robots alike: it holds no call's state,
  // only what calls share (the TLS sessions to take up again).
  std::shared_ptr<const THttpClient> FHttpClient = std::make_shared<THttpClient>(NetSettingsIfReadable(FConfig));
  // The platform this program was built for, shared by the sessions.
  std::shared_ptr<TPlatformTransport> FPlatformTransport =
      DefaultPlatformTransport(FHttpClient, FPlatformCalls, FMetrics, FPlatformSeen);
  TScheduleStatus FSchedule;
  std::mutex FHeartbeatLock;
};

}  // namespace vestrel
