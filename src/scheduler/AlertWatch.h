// The watch that tells plant IT when reporting stops: every WatchEveryMs it looks at what the
// program knows (the database probe, the pushes' records, the refusals, the parked rows, the
// journal, the platform's failures and clock, the login), updates the alert states and says what
// changed in the log, in the application event log and to the group robot of "[Alerts]".
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/AlertSettings.h"
#include "alerts/AlertStates.h"
#include "sync/ProgramState.h"
#include "alerts/Webhook.h"
#include "webapi/HealthProbe.h"

namespace vestrel {

// How long a rejected configuration file stays in place before it is an alert: a person saving
// it midway through an edit is given time to finish.
inline constexpr std::chrono::minutes kSettingsRejectedFor{10};

class TAlertWatch {
 public:
  // The watch of the program whose state is given, keeping what it raised in alerts (both outlive
  // the watch), reading the database through probe; messages go to settings' WebhookUrl when set,
  // naming the status page at pageAddress. Nothing runs before Start.
  TAlertWatch(TProgramState& state, TAlertStates& alerts, std::shared_ptr<THealthProbe> probe, TAlertSettings settings,
              std::string pageAddress);
  ~TAlertWatch();
  TAlertWatch(const TAlertWatch&) = delete;
  TAlertWatch& operator=(const TAlertWatch&) = delete;

  void Start();
  void Stop();
  // From the next look the watch runs on settings: thresholds, timing and robot. A new robot gets
  // the next message; the old one still delivers what it had taken. Any thread.
  void Apply(TAlertSettings settings);

  // One look: the states that hold now, what changed said. The thread's step.
  void Look();

 private:
  std::vector<TAlertCondition> Holding();
  // The robot of FSettings (none when it has no usable address), its problems said in the log.
  std::unique_ptr<TWebhookSender> MakeSender();
  // Takes the settings Apply left, if any (the thread's).
  void TakeApplied();
  void Say(const TAlertEvent& event);

  TProgramState& FState;
  TAlertStates& FAlerts;
  std::shared_ptr<THealthProbe> FProbe;
  TAlertSettings FSettings;
  std::string FPageAddress;
  std::unique_ptr<TWebhookSender> FWebhook;
  std::vector<std::unique_ptr<TWebhookSender>> FRetired;  // robots replaced, until they are done
  std::optional<TAlertSettings> FApplied;                  // under FLock
  std::optional<TDateTime> FDatabaseDownSince;
  std::mutex FLock;
  std::condition_variable FWake;
  bool FStop = false;
  std::thread FThread;
};

// The conditions that hold, from what the program knows now (the database's values as probed) and
// the alerts raised before. downSince: since when the database has not answered (kept by the caller).
std::vector<TAlertCondition> AlertConditions(const TProgramState& state, const TAlertStates& alerts,
                                             const TProbeValues& values, const TAlertSettings& settings,
                                             std::optional<TDateTime>& databaseDownSince);

}  // namespace vestrel
