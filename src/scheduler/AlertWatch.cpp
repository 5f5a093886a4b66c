#include "scheduler/AlertWatch.h"

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "config/ConfigFile.h"
#include "log/Logger.h"
#include "os/EventLog.h"
#include "alerts/AlertText.h"
#include "push/PushKind.h"
#include "webapi/ProgramView.h"

namespace vestrel {

namespace {

int64_t MinutesBetween(const TDateTime& from, const TDateTime& to) { return (ToMillis(to) - ToMillis(from)) / 60000; }

// What holds for one kind: behind, stuck, parked, failing. A kind whose parked rows cannot be read
// (a damaged list, or one lacking rows the journal holds parked) is failing, whether or not a push
// of it ran since; rows said parked before stay said (their list is not known now, which is no
// recovery). raised tells the states said and not recovered.
void KindConditions(const TKindView& kind, const TDatabaseView& database, const TAlertSettings& settings,
                    const TDateTime& now, const std::function<bool(TAlertState, const std::string&)>& raised,
                    std::vector<TAlertCondition>& holding) {
  const std::string& name = kind.Kind->Operation;
  if (!kind.ParkedError.empty()) {
    holding.push_back({TAlertState::Failing, name, kind.ParkedError, std::nullopt});
    if (raised(TAlertState::Parked, name)) holding.push_back({TAlertState::Parked, name, kind.ParkedError, std::nullopt});
  }
  if (database.Values.DatabaseUp && kind.OldestDue && MinutesBetween(*kind.OldestDue, now) >= settings.BehindMinutes) {
    holding.push_back({TAlertState::Behind, name, FormatDateTime(*kind.OldestDue), std::nullopt});
  }
  if (kind.Stuck) {
    holding.push_back({TAlertState::Stuck, name, kind.Refusals.FirstRow + "，平台原因：" + kind.Refusals.Msg, std::nullopt});
  }
  if (!kind.Parked.empty()) {
    holding.push_back({TAlertState::Parked, name,
                       std::to_string(kind.Parked.size()) + " 条，平台原因：" + kind.Parked.back().Msg, std::nullopt});
  }
  if (kind.Failing()) holding.push_back({TAlertState::Failing, name, kind.Record.Failing, std::nullopt});
}

// What holds for the program as a whole: the platform down, the login refused, the database down
// (since when kept by the caller), the platform's clock off.
void ProgramConditions(const TProgramState& state, const TProbeValues& values, const TAlertSettings& settings,
                       std::optional<TDateTime>& databaseDownSince, std::vector<TAlertCondition>& holding) {
  const TDateTime now = state.Clock().Now();
  const std::optional<TDateTime> platformDown = state.PlatformSeen().DownSince();
  if (platformDown && MinutesBetween(*platformDown, now) >= settings.DownMinutes) {
    holding.push_back({TAlertState::PlatformDown, "", state.PlatformSeen().DownReason(), platformDown});
  }
  const TLoginRecord login = state.Activity().LastLogin();
  if (login.Time && !login.Accepted) holding.push_back({TAlertState::LoginRefused, "", login.Msg, login.Time});
  if (values.Valid && !values.DatabaseUp) {
    if (!databaseDownSince) databaseDownSince = now;
    if (MinutesBetween(*databaseDownSince, now) >= settings.DownMinutes) {
      holding.push_back({TAlertState::DatabaseDown, "", values.DatabaseError, databaseDownSince});
    }
  } else if (values.Valid) {
    databaseDownSince.reset();
  }
}

}  // namespace

std::vector<TAlertCondition> AlertConditions(const TProgramState& state, const TAlertStates& alerts,
                                             const TProbeValues& probed, const TAlertSettings& settings,
                                             std::optional<TDateTime>& databaseDownSince) {
  std::vector<TAlertCondition> holding;
  // Values older than a probe takes say nothing of now, nor do values a push's later database
  // failure contradicts: judged as health judges them.
  const TProgramView view = ViewProgram(state, probed, state.Clock().Steady());
  const TProbeValues& values = view.Database.Values;
  const std::vector<TActiveAlert> active = alerts.Active();
  const auto raised = [&active](TAlertState s, const std::string& kind) {
    return std::any_of(active.begin(), active.end(), [&](const TActiveAlert& a) { return a.State == s && a.Kind == kind; });
  };
  const TDateTime now = state.Clock().Now();
  for (const TKindView& kind : view.Kinds) KindConditions(kind, view.Database, settings, now, raised, holding);
  ProgramConditions(state, values, settings, databaseDownSince, holding);
  const std::string& journal = view.JournalFailure;
  if (!journal.empty()) {
    // One cause, one message: with the journal unwritable nothing is sent, so the kinds falling
    // behind and failing are what follows from it, said in its own message.
    // Those said before it stay as they are (their end is no recovery).
    std::erase_if(holding, [&raised](const TAlertCondition& c) {
      return (c.State == TAlertState::Behind || c.State == TAlertState::Failing) && !raised(c.State, c.Kind);
    });
    holding.push_back({TAlertState::JournalUnwritable, "", journal, std::nullopt});
  }
  if (const std::optional<TClockReading> clock = state.PlatformSeen().Clock();
      clock && std::llabs(clock->OffsetSeconds) > kClockOffSeconds) {
    holding.push_back({TAlertState::ClockOff, "",
                       std::string(clock->OffsetSeconds > 0 ? "慢 " : "快 ") +
                           std::to_string(std::llabs(clock->OffsetSeconds)) + " 秒",
                       std::nullopt});
  }
  const TReloadStatus reloads = state.Reloads().Status();
  if (reloads.RejectedSinceSteady && state.Clock().Steady() - *reloads.RejectedSinceSteady >= kSettingsRejectedFor) {
    holding.push_back({TAlertState::SettingsRejected, "", reloads.Last ? reloads.Last->Reason : "", reloads.RejectedSince});
  }
  return holding;
}

TAlertWatch::TAlertWatch(TProgramState& state, TAlertStates& alerts, std::shared_ptr<THealthProbe> probe,
                         TAlertSettings settings, std::string pageAddress)
    : FState(state), FAlerts(alerts), FProbe(std::move(probe)), FSettings(std::move(settings)), FPageAddress(std::move(pageAddress)) {
  FAlerts.SetTimes(std::chrono::hours(FSettings.RemindHours), std::chrono::milliseconds(FSettings.SettleMs));
  FAlerts.SetSettings(FSettings);
  FWebhook = MakeSender();
}

std::unique_ptr<TWebhookSender> TAlertWatch::MakeSender() {
  if (!FSettings.UrlProblem.empty()) {
    LogWarning("[Alerts] WebhookUrl cannot be used: " + FSettings.UrlProblem + "; no message is sent");
  } else if (!FSettings.KindProblem.empty() && !FSettings.WebhookUrl.empty()) {
    LogWarning("[Alerts] WebhookKind cannot be used: " + FSettings.KindProblem + "; no message is sent");
  } else if (!FSettings.WebhookUrl.empty()) {
    TWebhookOptions options;
    options.Secret = FSettings.WebhookSecret;
    options.Kind = FSettings.WebhookKind;
    options.Client = FState.HttpClient();
    TProgramState& state = FState;
    options.ClockNote = [&state] { return ClockNote(state.PlatformSeen().Clock()); };
    return std::make_unique<TWebhookSender>(FSettings.WebhookUrl, std::move(options));
  }
  return nullptr;
}

void TAlertWatch::Apply(TAlertSettings settings) {
  std::lock_guard guard(FLock);
  FApplied = std::move(settings);
}

void TAlertWatch::TakeApplied() {
  std::optional<TAlertSettings> applied;
  {
    std::lock_guard guard(FLock);
    applied.swap(FApplied);
  }
  std::erase_if(FRetired, [](const std::unique_ptr<TWebhookSender>& sender) { return sender->Idle(); });
  if (!applied) return;
  const bool sameRobot = applied->WebhookUrl == FSettings.WebhookUrl && applied->WebhookSecret == FSettings.WebhookSecret &&
                         applied->WebhookKind == FSettings.WebhookKind;
  FSettings = std::move(*applied);
  FAlerts.SetTimes(std::chrono::hours(FSettings.RemindHours), std::chrono::milliseconds(FSettings.SettleMs));
  FAlerts.SetSettings(FSettings);
  if (sameRobot) return;
  if (FWebhook) FRetired.push_back(std::move(FWebhook));
  FWebhook = MakeSender();
}

TAlertWatch::~TAlertWatch() { Stop(); }

void TAlertWatch::Start() {
  // The first look one period after the start: no state can have held its minute before, and the
  // start itself draws no database connection for it.
  FThread = std::thread([this] {
    for (;;) {
      {
        std::unique_lock lock(FLock);
        if (FWake.wait_for(lock, std::chrono::milliseconds(FSettings.WatchEveryMs), [this] { return FStop; })) return;
      }
      try {
        Look();
      } catch (const std::exception& e) {
        LogError(std::string("Alerts: ") + e.what());
      }
    }
  });
}

void TAlertWatch::Stop() {
  {
    std::lock_guard guard(FLock);
    FStop = true;
  }
  FWake.notify_all();
  if (FThread.joinable()) FThread.join();
  FWebhook.reset();
  FRetired.clear();
}

std::vector<TAlertCondition> TAlertWatch::Holding() {
  return AlertConditions(FState, FAlerts, FProbe->Get(), FSettings, FDatabaseDownSince);
}

void TAlertWatch::Look() {
  TakeApplied();
  for (const TAlertEvent& event : FAlerts.Update(Holding(), FState.Clock().Now(), FState.Clock().Steady())) {
    Say(event);
  }
  if (FWebhook) FAlerts.SetDeliveryFailure(FWebhook->LastFailure());
}

void TAlertWatch::Say(const TAlertEvent& event) {
  const bool recovered = event.Change == TAlertChange::Recovered;
  if (recovered) {
    LogInfo(AlertLogLine(event));
  } else {
    LogWarning(AlertLogLine(event));
  }
  WriteApplicationEvent(WindowsServiceId(), AlertEventId(event.Alert.State, recovered),
                        recovered ? TEventLevel::Information : TEventLevel::Warning, AlertEventText(event, FSettings));
  if (FWebhook) {
    const std::string topic = std::string(AlertStateName(event.Alert.State)) +
                              (event.Alert.Kind.empty() ? "" : " " + event.Alert.Kind);
    FWebhook->Send(topic, AlertMessage(event, FSettings, FState.Config().GetMixingStation(),
                                       FState.Config().GetLoginId(), FPageAddress));
  }
}

}  // namespace vestrel
