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

  // One look: the states that hold now, what changed said. The thread's step.
  void Look();

 private:
  std::vector<TAlertCondition> Holding();
  void Say(const TAlertEvent& event);

  TProgramState& FState;
  TAlertStates& FAlerts;
  std::shared_ptr<THealthProbe> FProbe;
  TAlertSettings FSettings;
  std::string FPageAddress;
  std::unique_ptr<TWebhookSender> FWebhook;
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
