#include "scheduler/MainModule.h"

#include "config/ClientRules.h"
#include "config/ConfigFile.h"
#include "dbutil/DatabaseConfig.h"
#include "log/Logger.h"
#include "os/Clock.h"
#include "os/ExePath.h"
#include "sync/BeastTransport.h"
#include "sync/PlatformCalls.h"
#include "webapi/SystemController.h"

namespace vestrel {

std::mutex& CS() {
  static std::mutex lock;
  return lock;
}

TMainModule::TMainModule(TEventLoop& loop, TProgramEnv env) : SynOnLine_Timer(loop), FLoop(loop), FEnv(std::move(env)) {
  if (!FEnv.Modules) FEnv.Modules = ProgramModules();
  SynOnLine_Timer.SetInterval(FEnv.Heartbeat.First);
  SynOnLine_Timer.SetEnabled(false);
  SynOnLine_Timer.Tag = 0;
  SynOnLine_Timer.OnTimer = [this] { SynOnLine_TimerTimer(); };
  // Date texts are always "YYYY-MM-DD HH:NN:SS" in this program (os/DateTime), so there are no
  // process-wide formats to set.
  try {
    TConfigFile::InitConfigFile();
    if (!FVestrelDataModule) {
      FVestrelDataModule = OpenDataModule(FEnv.Modules);
    }
  } catch (const std::exception& e) {
    LogError(e.what());
    FCreateError = true;
  }
}

TMainModule::~TMainModule() {
  SynOnLine_Timer.SetEnabled(false);
  std::vector<TWorker> workers;
  {
    std::lock_guard guard(FWorkersLock);
    workers.swap(FWorkers);
  }
  // Workers that still wait for the main thread learn that it stopped and end.
  for (auto& worker : workers) worker.Thread.join();
  FVestrelDataModule.reset();
  if (MVCLServer) {
    try {
      MVCLServer->Deactivate();
    } catch (const std::exception&) {
      // Freed all the same.
    }
    MVCLServer.reset();
  }
}

uint16_t TMainModule::ListenerPort() const { return MVCLServer && MVCLServer->Active() ? MVCLServer->Port() : 0; }

bool TMainModule::DoStart(bool) {
  if (FCreateError) return false;
  try {
    if (!FWebModule) {
      TModuleFactory makeModule = FEnv.Modules;
      FWebModule = std::make_unique<TMVCWebModuU>(ExeFolder() / "www", [makeModule] {
        return std::make_unique<TVestrel_Controller>(makeModule);
      });
      AddSystemRoutes(*FWebModule, makeModule);
    }
    if (!MVCLServer) {
      TListenerOptions options;
      options.Port = static_cast<uint16_t>(TConfigFile::GetAPIPort());
      if (FEnv.Listen.Port) options.Port = *FEnv.Listen.Port;
      options.Address = FEnv.Listen.Address;
      if (options.Address.empty()) {
        options.Address = TConfigFile::GetBindAddress();
        if (!options.Address.empty() && !IsIpAddress(options.Address)) {
          throw std::runtime_error("[Service] BindAddress: '" + options.Address + "' is no IPv4 or IPv6 address");
        }
      }
      try {
        const TClientRules clients = TClientRules::Parse(TConfigFile::GetAllowedClients());
        if (!clients.Everyone()) options.AllowsClient = [clients](const std::string& a) { return clients.Allows(a); };
      } catch (const std::invalid_argument& e) {
        throw std::runtime_error(std::string("[Service] AllowedClients: ") + e.what());
      }
      FWebModule->SetAllowedOrigins(SplitList(TConfigFile::GetAllowedOrigins()));
      options.OnStopping = [] { return AwaitPlatformCalls(BeginPlatformStop()); };
      options.OnClosing = [] { CancelPlatformCalls(); };
      options.Withhold = [] { return PlatformCallsCutShort(); };
      const TMVCWebModuU* web = FWebModule.get();
      MVCLServer = std::make_unique<THttpListener>(
          options, [web](const THttpRequest& request) { return web->Handle(request); },
          [](int status, const std::string& message) {
            THttpResponse response = ErrorAnswer(status, message, "EMVCException");
            response.SetHeader("Server", ServerSignature());
            return response;
          });
    }
    MVCLServer->Activate();
    TConfigFile::GetMixing_Station();
    LogInfo("DoStart OK");
  } catch (const std::exception& e) {
    LogError(e.what());
    throw;
  }
  SynOnLine_Timer.SetEnabled(FVestrelDataModule && FVestrelDataModule->CorvaneCon_Connection.Connected());
  return true;
}

bool TMainModule::DoStop(bool) {
  try {
    if (MVCLServer) {
      // Requests waiting for the platform get the stop's grace to be answered and marked
      // (OnStopping); those still waiting then end, marking nothing, so the stop takes at most
      // moments beyond the grace, not the platform's time-out. Calls are allowed again once the
      // listener is down.
      struct TResume {
        ~TResume() { ResumePlatformCalls(); }
      } resume;
      try {
        MVCLServer->Deactivate();
      } catch (...) {
        MVCLServer.reset();
        throw;
      }
      MVCLServer.reset();
    }
    LogInfo("DoStop OK");
  } catch (const std::exception& e) {
    LogError(e.what());
    throw;
  }
  return true;
}

void TMainModule::GetToken() {
  const TDateTime stored = TConfigFile::GetTokenDate("");
  if (!FVestrelDataModule) return;
  const TDateTime now = CurrentClock().Now();
  TDateTime midnight = now;
  midnight.Hour = midnight.Minute = midnight.Second = midnight.Millisecond = 0;
  const int64_t hours = std::llabs(ToMillis(now) - ToMillis(stored)) / 3600000;
  const int64_t days = std::llabs(ToMillis(midnight) - ToMillis(stored)) / 86400000;
  if (hours < 2 && days == 0) return;
  TConfigFile::GetTokenDate(FormatDateTime(AddMillis(now, -20 * 60 * 1000)));
  const std::string passWord = TConfigFile::GetpassWord();
  const std::string loginId = TConfigFile::GetloginId();
  FVestrelDataModule->GetToken(loginId, passWord);
}

void TMainModule::SynOnLine() {
  if (!FVestrelDataModule) return;
  FVestrelDataModule->SynOnLine();
}

void TMainModule::SynOnLine_TimerTimer() {
  if (SynOnLine_Timer.Tag >= 1) return;
  SynOnLine_Timer.Tag = 1;
  SynOnLine_Timer.SetInterval(FEnv.Heartbeat.Every);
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
  SynOnLine_Timer.Tag = 0;
}

void TMainModule::RunWorker() {
  std::lock_guard beat(CS());
  try {
    FLoop.Invoke([this] { GetToken(); });
    FLoop.Invoke([this] { SynOnLine(); });
  } catch (const std::exception&) {
    // The operations log their own failures; the cycle logs nothing and the next tick retries.
  }
  // Here, not on the main thread: a folder of a year's files takes a moment.
  SweepJournal();
}

void TMainModule::SweepJournal() {
  if (!FVestrelDataModule) return;
  const TDateTime now = CurrentClock().Now();
  if (FormatDate(now) == FJournalSweptOn) return;
  FJournalSweptOn = FormatDate(now);
  try {
    const int days = TConfigFile::GetJournalDays();
    std::string held;
    const int removed = FVestrelDataModule->Journal().RemoveOlderThan(days, now, &held);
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
