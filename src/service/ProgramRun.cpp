#include "service/ProgramRun.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "BuildSettings.h"
#include "config/ConfigFile.h"
#include "log/Logger.h"
#include "os/CodePage.h"
#include "os/Clock.h"
#include "os/Console.h"
#include "os/ExePath.h"
#include "operator/Check.h"
#include "operator/SupportBundle.h"
#include "operator/TestAlert.h"
#include "operator/Drain.h"
#include "operator/JournalCommand.h"
#include "operator/ReloadCommand.h"
#include "operator/Release.h"
#include "operator/Resend.h"
#include "service/RunModes.h"
#include "platform/HttpTransport.h"
#include "platform/PlatformCalls.h"
#include "sync/ProgramState.h"
#include "webapi/HealthProbe.h"

namespace vestrel {

namespace {

// Process-wide: a stop request comes from a signal, the service control handler or the window,
// none of which is handed the loop being served or the program's platform calls.
std::atomic<TEventLoop*> gServing{nullptr};
std::atomic<TProgram*> gServedProgram{nullptr};
std::atomic<bool> gStopRequested{false};

// The platform calls of the program this process serves (a copy sharing its registry, so a stop's
// late step never outlives it), while it runs.
struct TServedCalls {
  std::mutex Lock;
  std::optional<TPlatformCalls> Calls;
};

TServedCalls& ServedCalls() {
  static TServedCalls* served = new TServedCalls;  // a signal may come during the process's exit
  return *served;
}

std::optional<TPlatformCalls> CallsServed() {
  TServedCalls& served = ServedCalls();
  std::lock_guard<std::mutex> guard(served.Lock);
  return served.Calls;
}

void ServeCalls(std::optional<TPlatformCalls> calls) {
  TServedCalls& served = ServedCalls();
  std::lock_guard<std::mutex> guard(served.Lock);
  served.Calls = std::move(calls);
}

// The heartbeat's timing as configured (the program's own unless a trial shortens it).
THeartbeatTiming HeartbeatTimingAsConfigured(const TConfigFile& config) {
  THeartbeatTiming timing;
  try {
    timing.First = std::chrono::milliseconds(config.GetHeartbeatFirstMs());
    timing.Every = std::chrono::milliseconds(config.GetHeartbeatEveryMs());
  } catch (const std::exception&) {
    // A file that cannot be read fails the program's creation next, which logs why.
  }
  return timing;
}

}  // namespace

std::optional<int> RunCommandIfAsked(const std::vector<std::string>& args) {
  const TCommand command = CommandOf(args);
  if (command.Kind == TCommandKind::None) return std::nullopt;
  const std::string program = ExeBaseName();
  if (command.Kind == TCommandKind::Usage) {
    PrintText(stderr, "%s: %s\n%s", program.c_str(), command.Problem.c_str(), UsageText(program).c_str());
    return 2;
  }
  if (command.Kind == TCommandKind::Help) {
    PrintText(stdout, "%s %s\n%s", program.c_str(), VESTREL_VERSION, UsageText(program).c_str());
    return 0;
  }
  if (command.Kind == TCommandKind::Version) {
    PrintText(stdout, "%s %s, platform %s\n", program.c_str(), VESTREL_VERSION, PlatformAddress().c_str());
    return 0;
  }
  int code = 1;
  {
    // Ends before the logger: closing its connections may still log.
    TProgramState state(ExePath(), SystemClock());
    if (command.Kind == TCommandKind::Drain) {
      StartLogging();
      code = Drain(state, command.Args, stdout);
    }
    if (command.Kind == TCommandKind::Check) code = Check(state, stdout);
    if (command.Kind == TCommandKind::TestAlert) code = TestAlert(state, stdout);
    if (command.Kind == TCommandKind::SupportBundle) code = SupportBundle(state, command.Args, stdout);
    if (command.Kind == TCommandKind::Reload) {
      // Only the running program's reload writes into the file (once it has taken it).
      state.Config().KeepAsItIs();
      code = ReloadCommand(state, stdout);
    }
    if (command.Kind == TCommandKind::Journal) code = ShowJournal(state.Journal(), command.Args, stdout);
    if (command.Kind == TCommandKind::Release) {
      StartLogging();
      code = ReleaseCommand(state, command.Args, stdout);
    }
    if (command.Kind == TCommandKind::Resend) {
      StartLogging();
      code = ResendCommand(state, command.Args, stdout);
    }
  }
  ShutdownLogger();
  return code;
}

bool TakeInstanceGuard(bool installing, std::unique_ptr<TNamedMutex>& guard, const std::function<void()>& reportSecond) {
  if (installing) return true;
  guard = std::make_unique<TNamedMutex>(kServiceId);
  if (!guard->AlreadyExists()) return true;
  reportSecond();
  return false;
}

void StartLogging() {
  InitLogger();
  LogInfo("VestrelAutoService " + std::string(VESTREL_VERSION) + ", reporting to the platform at " + PlatformAddress());
  if (IsLoopbackUrl(VESTREL_PLATFORM_URL)) {
    LogWarning("Platform address " + std::string(VESTREL_PLATFORM_URL) + ":" + std::to_string(VESTREL_PLATFORM_PORT) +
               " is a loopback address: this build reports to a local stand-in, not to the platform");
  }
}

void WarnUnknownArguments(const std::vector<std::string>& args) {
  for (const std::string& arg : UnknownArguments(args)) LogWarning("Unknown command-line argument ignored: " + arg);
}

int WithProgram(const std::function<int(TProgram&, TEventLoop&)>& work) {
  int exitCode = 0;
  {
    // Outlives the loop, the program and every session; a database probe still waiting at the
    // end ends with the process (below), never with the state.
    TProgramState state(ExePath(), SystemClock());
    TEventLoop loop(SystemClock());
    ServeCalls(state.PlatformCalls());
    {
      // The program's own platform, and the local API where the configuration says ("APIPort",
      // "BindAddress").
      TProgramEnv env;
      env.Heartbeat = HeartbeatTimingAsConfigured(state.Config());
      TProgram program(loop, state, env);
      // Every host serves this one (the console, the service, the window): a reload asked by the
      // system reaches it through the loop while it serves.
      struct TServed {
        explicit TServed(TProgram& program) { gServedProgram = &program; }
        ~TServed() { gServedProgram = nullptr; }
      } served(program);
      exitCode = work(program, loop);
    }
    ServeCalls(std::nullopt);
    // A database probe waiting on a database that does not answer must not run on into the end of
    // the program's state or the process's static objects (the clock, the connection pools): past
    // a moment's wait the process ends without destroying them.
    if (!AwaitDatabaseProbes(std::chrono::seconds(2))) {
      LogWarning("A database probe still waits for the database: the process ends without it");
      ShutdownLogger();
      std::_Exit(exitCode);
    }
  }
  ShutdownLogger();
  return exitCode;
}

int Serve(TProgram& program, TEventLoop& loop, const std::function<void()>& armStop) {
  bool started = false;
  try {
    started = program.DoStart();
    if (!started) {
      LogError("Not started: the main module could not be created (see the lines above)");
      WriteText(stderr, "VestrelAutoService: not started, see the log\n");
    }
  } catch (const std::exception& e) {
    LogError(std::string("Not started: ") + e.what());
    PrintText(stderr, "VestrelAutoService: not started: %s\n", e.what());
  }
  if (!started) return 1;
  if (armStop) armStop();
  ServeUntilStop(loop);
  try {
    program.DoStop();
  } catch (const std::exception&) {
    return 1;  // logged by DoStop
  }
  return 0;
}

void ServeUntilStop(TEventLoop& loop) {
  gServing = &loop;
  // A stop requested before Run began would be lost (Run starts afresh): the first task looks.
  loop.Post([&loop] {
    if (gStopRequested) loop.Quit();
  });
  loop.Run();
  gServing = nullptr;
}

void ResumeAfterStop() {
  gStopRequested = false;
  if (std::optional<TPlatformCalls> calls = CallsServed()) calls->Resume();
}

void RequestStop() {
  gStopRequested = true;
  // The calls in flight (a beat on the loop, pushes on the listener's threads) get the stop's
  // grace to be answered; the caller (a signal watcher, the service's control handler) goes on.
  if (std::optional<TPlatformCalls> calls = CallsServed()) {
    const uint64_t stop = calls->BeginStop();
    std::thread([calls, stop]() mutable { calls->FinishStop(stop); }).detach();
  }
  if (TEventLoop* loop = gServing.load()) loop->Quit();
}

void RequestReload(const std::string& who) {
  // On the loop: the program it serves is alive while it runs.
  if (TEventLoop* loop = gServing.load()) {
    loop->Post([who] {
      if (TProgram* program = gServedProgram.load()) program->AskReload(who);
    });
  }
}

}  // namespace vestrel
