#include "scheduler/Program.h"

#include <algorithm>
#include <string_view>

#include <boost/asio/ip/host_name.hpp>

#include "config/AlertSettings.h"
#include "config/ClientRules.h"
#include "config/ConfigFile.h"
#include "config/ConfigKeys.h"
#include "config/ScheduleSettings.h"
#include "dbutil/DatabaseConfig.h"
#include "log/Logger.h"
#include "os/Clock.h"
#include "platform/HttpTransport.h"
#include "platform/PlatformCalls.h"
#include "push/PushJournal.h"
#include "webapi/SystemRoutes.h"

namespace vestrel {

namespace {

// The status page's address as another PC of the plant reaches it: the address listened on, or
// this PC's name.
std::string StatusPageAddress(const std::string& address, uint16_t port) {
  std::string host = address;
  if (host.empty() || host == "0.0.0.0" || host == "::") {
    boost::system::error_code ec;
    host = boost::asio::ip::host_name(ec);
    if (ec || host.empty()) host = "127.0.0.1";
  } else if (host.find(':') != std::string::npos) {
    host = "[" + host + "]";
  }
  return "http://" + host + ":" + std::to_string(port) + "/";
}

}  // namespace


TProgram::TProgram(TEventLoop& loop, TProgramState& state, TProgramEnv env)
    : HeartbeatTimer(loop), FLoop(loop), FState(state), FEnv(std::move(env)) {
  if (!FEnv.Sessions) FEnv.Sessions = ProgramSessions(FState);
  HeartbeatTimer.SetInterval(FEnv.Heartbeat.First);
  HeartbeatTimer.SetEnabled(false);
  HeartbeatTimer.OnTimer = [this] { OnHeartbeatTick(); };
  // Date texts are always "YYYY-MM-DD HH:NN:SS" in this program (os/DateTime), so there are no
  // process-wide formats to set.
  try {
    FState.Config().InitConfigFile();
    if (!FHeartbeatSession) {
      FHeartbeatSession = OpenPlatformSession(FEnv.Sessions);
    }
  } catch (const std::exception& e) {
    LogError(e.what());
    FCreateError = true;
  }
}

TProgram::~TProgram() {
  FSettingsWatch.reset();
  FState.Reloads().SetApplier(nullptr);
  HeartbeatTimer.SetEnabled(false);
  FSchedule.reset();
  FAlertWatch.reset();
  std::vector<TWorker> workers;
  {
    std::lock_guard guard(FWorkersLock);
    workers.swap(FWorkers);
  }
  // Workers that still wait for the main thread learn that it stopped and end.
  for (auto& worker : workers) worker.Thread.join();
  FHeartbeatSession.reset();
  if (FListener) {
    try {
      FListener->Deactivate();
    } catch (const std::exception&) {
      // Freed all the same.
    }
    FListener.reset();
  }
}

uint16_t TProgram::ListenerPort() const { return FListener && FListener->Active() ? FListener->Port() : 0; }

bool TProgram::DoStart() {
  if (FCreateError) return false;
  std::unique_ptr<TPushSchedule> schedule;
  try {
    // From here the program runs on the file as it is now; a change is checked before it is taken.
    FState.Config().HoldSettings();
    const std::shared_ptr<const TSettings> held = FState.Config().Settings();
    FState.Reloads().MarkApplied();
    // Read at every start; a value that cannot be used stops the start, as the access rules do.
    const TScheduleSettings settings = ReadScheduleSettings(FState.Config());
    if (!FSchedule && (settings.Pushes || !settings.ContractsAt.empty())) {
      schedule = std::make_unique<TPushSchedule>(FState, FEnv.Sessions, settings);
    }
    if (!FWebEngine) {
      TSessionFactory makeSession = FEnv.Sessions;
      FWebEngine = std::make_unique<TWebEngine>(FState.Folder() / "www", FState.Metrics());
      AddPlatformActions(*FWebEngine, makeSession);
      FProbe = std::make_shared<THealthProbe>(makeSession);
      AddSystemRoutes(*FWebEngine, makeSession, FState, FAlerts, FProbe);
    }
    if (!FListener) {
      TListenerOptions options;
      options.Port = static_cast<uint16_t>(FState.Config().GetAPIPort());
      options.MaxConnections = static_cast<size_t>(FState.Config().GetMaxConnections());
      if (FEnv.Listen.Port) options.Port = *FEnv.Listen.Port;
      options.Address = FEnv.Listen.Address;
      if (options.Address.empty()) {
        options.Address = FState.Config().GetBindAddress();
        if (!options.Address.empty() && !IsIpAddress(options.Address)) {
          throw std::runtime_error("[Service] BindAddress: '" + options.Address + "' is no IPv4 or IPv6 address");
        }
      }
      SetClients(FState.Config().GetAllowedClients());
      std::shared_ptr<TClientsHeld> clients = FClients;
      options.AllowsClient = [clients](const std::string& a) {
        std::shared_ptr<const TClientRules> rules;
        {
          std::lock_guard guard(clients->Lock);
          rules = clients->Rules;
        }
        return !rules || rules->Everyone() || rules->Allows(a);
      };
      FWebEngine->SetAllowedOrigins(SplitList(FState.Config().GetAllowedOrigins()));
      // The listener keeps a copy of the handle; the registry behind it is the program's one.
      TPlatformCalls calls = FState.PlatformCalls();
      options.OnStopping = [calls]() mutable { return calls.AwaitStop(calls.BeginStop()); };
      options.OnClosing = [calls]() mutable { calls.Cancel(); };
      options.Withhold = [calls] { return calls.CutShort(); };
      const TWebEngine* web = FWebEngine.get();
      FListener = std::make_unique<THttpListener>(
          options, [web](const THttpRequest& request) { return web->Handle(request); },
          [](int status, const std::string& message) {
            THttpResponse response = ErrorAnswer(status, message, kEngineErrorClass);
            response.SetHeader("Server", ServerSignature());
            return response;
          });
    }
    // Before anything of this run can be in flight.
    if (!FOpenBatchesNamed) {
      FOpenBatchesNamed = true;
      NameOpenBatches();
    }
    FListener->Activate();
    const std::string listenAddress = FEnv.Listen.Address.empty() ? FState.Config().GetBindAddress() : FEnv.Listen.Address;
    FState.Config().GetMixingStation();
    {
      std::lock_guard guard(FPartsLock);
      if (schedule) {
        FSchedule = std::move(schedule);
        FSchedule->Start();
      }
      if (!FAlertWatch) {
        FAlertWatch = std::make_unique<TAlertWatch>(FState, FAlerts, FProbe, ReadAlertSettings(FState.Config()),
                                                    StatusPageAddress(listenAddress, FListener->Port()));
        FAlertWatch->Start();
      }
      FServing = true;
    }
    FState.Reloads().SetApplier([this](const TReloadResult& result) { ApplySettings(result); });
    if (FState.Config().Settings() != held) {
      // A reload was taken while the parts were being made (the API already answered): they take it now.
      TReloadResult during;
      during.Changed = CompareSettings(*held, *FState.Config().Settings()).Changed;
      ApplySettings(during);
    }
    if (!FSettingsWatch) {
      FSettingsWatch = std::make_unique<TSettingsWatch>(FState, FEnv.SettingsLookEvery);
      FSettingsWatch->Start();
    }
    try {
      for (const std::string& warning : UnknownKeyWarnings(FState.Config().ConfigFileName())) LogWarning(warning);
    } catch (const std::exception&) {
      // A file that cannot be read stops its getters with their own message.
    }
    LogInfo("DoStart OK");
  } catch (const std::exception& e) {
    LogError(e.what());
    throw;
  }
  HeartbeatTimer.SetEnabled(FHeartbeatSession && FHeartbeatSession->PlantDb.Connected());
  return true;
}

bool TProgram::DoStop() {
  try {
    FSettingsWatch.reset();
    std::unique_ptr<TPushSchedule> schedule;
    std::unique_ptr<TAlertWatch> alertWatch;
    {
      std::lock_guard guard(FPartsLock);
      FServing = false;
      schedule = std::move(FSchedule);
      alertWatch = std::move(FAlertWatch);
    }
    // The schedule starts nothing more; its batch in flight gets the stop's grace below like a
    // request's, and the schedule has ended before calls are allowed again.
    if (schedule) schedule->RequestStop();
    alertWatch.reset();
    struct TEndSchedule {
      std::unique_ptr<TPushSchedule>& Schedule;
      ~TEndSchedule() { Schedule.reset(); }
    };
    if (FListener) {
      // Requests waiting for the platform get the stop's grace to be answered and marked
      // (OnStopping); those still waiting then end, marking nothing, so the stop takes at most
      // moments beyond the grace, not the platform's time-out. Calls are allowed again once the
      // listener is down.
      struct TResume {
        TPlatformCalls& Calls;
        ~TResume() { Calls.Resume(); }
      } resume{FState.PlatformCalls()};
      TEndSchedule endSchedule{schedule};
      try {
        FListener->Deactivate();
      } catch (...) {
        FListener.reset();
        throw;
      }
      FListener.reset();
    }
    schedule.reset();
    LogInfo("DoStop OK");
  } catch (const std::exception& e) {
    LogError(e.what());
    throw;
  }
  return true;
}

void TProgram::AskReload(const std::string& who) {
  if (FSettingsWatch) FSettingsWatch->Ask(who);
}

void TProgram::SetClients(const std::string& list) {
  std::shared_ptr<const TClientRules> rules;
  try {
    rules = std::make_shared<const TClientRules>(TClientRules::Parse(list));
  } catch (const std::invalid_argument& e) {
    throw std::runtime_error(std::string("[Service] AllowedClients: ") + e.what());
  }
  std::lock_guard guard(FClients->Lock);
  FClients->Rules = std::move(rules);
}

void TProgram::ApplySettings(const TReloadResult& result) {
  auto changed = [&result](std::string_view label) {
    return std::any_of(result.Changed.begin(), result.Changed.end(), [&](const std::string& key) {
      return key.rfind(label, 0) == 0;
    });
  };
  try {
    if (changed("[Service] loginId") || changed("[Service] passWord")) {
      // The token is the old account's: the next beat (or push) logs in with the new one.
      FState.Login().DropToken();
      LogInfo("Platform account changed: the next heartbeat logs in anew");
    }
    if (changed("[Service] AllowedClients")) SetClients(FState.Config().GetAllowedClients());
    if (changed("[Service] AllowedOrigins") && FWebEngine) {
      FWebEngine->SetAllowedOrigins(SplitList(FState.Config().GetAllowedOrigins()));
    }
    std::lock_guard guard(FPartsLock);
    if (!FServing) return;
    if (changed("[Schedule]")) {
      TScheduleSettings settings = ReadScheduleSettings(FState.Config());
      if (FSchedule) {
        FSchedule->Apply(std::move(settings));
      } else if (settings.Pushes || !settings.ContractsAt.empty()) {
        FSchedule = std::make_unique<TPushSchedule>(FState, FEnv.Sessions, std::move(settings));
        FSchedule->Start();
      }
    }
    if (changed("[Alerts]") && FAlertWatch) FAlertWatch->Apply(ReadAlertSettings(FState.Config()));
  } catch (const std::exception& e) {
    // The file was checked whole before it was taken: this is the program's own fault.
    LogError(std::string("Settings not applied in full: ") + e.what());
  }
}

void TProgram::RefreshToken() {
  const TDateTime stored = FState.Config().GetTokenDate("");
  if (!FHeartbeatSession) return;
  const TDateTime now = FState.Clock().Now();
  TDateTime midnight = now;
  midnight.Hour = midnight.Minute = midnight.Second = midnight.Millisecond = 0;
  const int64_t hours = std::llabs(ToMillis(now) - ToMillis(stored)) / 3600000;
  const int64_t days = std::llabs(ToMillis(midnight) - ToMillis(stored)) / 86400000;
  if (hours < 2 && days == 0) return;
  FState.Config().GetTokenDate(FormatDateTime(AddMillis(now, -20 * 60 * 1000)));
  const uint64_t epoch = FState.Login().Epoch();
  const std::string passWord = FState.Config().GetPassWord();
  const std::string loginId = FState.Config().GetLoginId();
  FHeartbeatSession->GetToken(loginId, passWord, epoch);
}

void TProgram::Beat() {
  if (!FHeartbeatSession) return;
  FHeartbeatSession->SynOnLine();
}

void TProgram::OnHeartbeatTick() {
  if (FStartingWorker) return;
  FStartingWorker = true;
  HeartbeatTimer.SetInterval(FEnv.Heartbeat.Every);
  try {
    std::lock_guard guard(FWorkersLock);
    // Finished workers are joined here, so threads do not pile up over a long run.
    std::erase_if(FWorkers, [](TWorker& w) {
      if (!w.Done->load()) return false;
      w.Thread.join();
      return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    FWorkers.push_back(TWorker{std::thread([this, done] {
                                 RunWorker();
                                 *done = true;
                               }),
                               done});
  } catch (const std::exception&) {
    // A worker that cannot start is not reported; the next tick tries again.
  }
  FStartingWorker = false;
}

void TProgram::RunWorker() {
  std::lock_guard beat(FState.HeartbeatLock());
  try {
    FLoop.Invoke([this] { RefreshToken(); });
    FLoop.Invoke([this] { Beat(); });
  } catch (const std::exception&) {
    // The operations log their own failures; the cycle logs nothing and the next tick retries.
  }
  // Here, not on the main thread: a folder of a year's files takes a moment.
  SweepJournal();
}

void TProgram::NameOpenBatches() {
  // A week back: a program stopped longer than that has been looked at by someone.
  const TDateTime from = AddMillis(FState.Clock().Now(), -7LL * 86400000);
  std::vector<TOpenBatch> open;
  try {
    open = OpenBatchesInJournal(FState.Journal(), FormatDate(from));
  } catch (const std::exception& e) {
    LogWarning(std::string("Delivery journal: not read for batches left open: ") + e.what());
    return;
  }
  for (const TOpenBatch& batch : open) {
    LogWarning("Delivery journal: batch " + batch.Batch + " of " + batch.Kind + " (sent " + FormatDateTime(batch.Time) +
               ") was open when the program stopped: its " + std::to_string(batch.Rows) +
               " rows may have been taken by the platform; those not marked are sent again");
  }
  FState.Activity().SetOpenBatches(std::move(open));
}

void TProgram::SweepJournal() {
  if (!FHeartbeatSession) return;
  const TDateTime now = FState.Clock().Now();
  if (FormatDate(now) == FJournalSweptOn) return;
  FJournalSweptOn = FormatDate(now);
  try {
    const int days = FState.Config().GetJournalDays();
    std::string held;
    const int removed = FState.Journal().RemoveOlderThan(days, now, &held);
    if (!held.empty()) LogWarning("Delivery journal: old days not removed: " + held);
    if (removed > 0) {
      LogInfo("Delivery journal: " + std::to_string(removed) + " day files older than " + std::to_string(days) +
              " days removed");
    }
  } catch (const std::exception& e) {
    LogWarning(std::string("Delivery journal: old days not removed: ") + e.what());
  }
}

}  // namespace vestrel
