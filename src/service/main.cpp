// Process entry of the plant reporting service: the run is chosen from the command line, a second
// instance is refused, the main module is created, and the program serves until it is told to stop.

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "BuildSettings.h"
#include "config/ConfigFile.h"
#include "log/Logger.h"
#include "os/CodePage.h"
#include "os/ExePath.h"
#include "os/NamedMutex.h"
#include "scheduler/MainModule.h"
#include "sync/BeastTransport.h"
#include "webapi/HttpTypes.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include "service/LinuxService.h"
#endif

namespace {

using namespace vestrel;

const char kServiceId[] = "VestrelAutoServiceSynOnLine";
const char kAlreadyRunning[] = "Corvane软件上传Vestrel上报服务SynOnLine已经运行";

bool IsLoopbackUrl(const std::string& url) {
  const std::string host = url.substr(url.find("://") + 3);
  return host == "localhost" || host.rfind("127.", 0) == 0 || host == "[::1]";
}

// Whether the command line holds the switch ("-", "/" or "\" and the word, case ignored).
bool HasSwitch(const std::vector<std::string>& args, const char* word) {
  for (const std::string& arg : args) {
    if (arg.size() < 2 || (arg[0] != '-' && arg[0] != '/' && arg[0] != '\\')) continue;
    if (SameText(arg.substr(1), word)) return true;
  }
  return false;
}

bool Installing(const std::vector<std::string>& args) {
  return HasSwitch(args, "INSTALL") || HasSwitch(args, "UNINSTALL");
}

// Test knobs for the heartbeat's intervals (milliseconds); the program's own values otherwise.
THeartbeatTiming TimingFromEnvironment() {
  THeartbeatTiming timing;
  auto read = [](const char* name, std::chrono::milliseconds& value) {
    if (const char* text = std::getenv(name); text && *text) {
      const long long ms = std::atoll(text);
      if (ms > 0) value = std::chrono::milliseconds(ms);
    }
  };
  read("VESTREL_HEARTBEAT_FIRST_MS", timing.First);
  read("VESTREL_HEARTBEAT_EVERY_MS", timing.Every);
  return timing;
}

std::atomic<TEventLoop*> gLoop{nullptr};

// A stop request: a heartbeat waiting for a slow platform on the main thread ends at once, so the
// loop can quit and DoStop run within moments.
void RequestStop() {
  CancelPlatformCalls();
  if (TEventLoop* loop = gLoop.load()) loop->Quit();
}

#ifdef _WIN32
BOOL WINAPI OnConsoleControl(DWORD) {
  RequestStop();
  return TRUE;
}
#endif

int InstallOrUninstall(const std::vector<std::string>& args) {
  const bool silent = HasSwitch(args, "SILENT");
#ifdef _WIN32
  (void)silent;
  std::fprintf(stderr, "Installing the Windows service is not available in this build yet\n");
  return 1;
#else
  if (HasSwitch(args, "INSTALL")) {
    try {
      InstallSystemdUnit(ExePath());
      if (!silent) std::printf("Service installed successfully\n");
      return 0;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Service \"%s\" failed to install with error: \"%s\"\n", CfgServiceName().c_str(), e.what());
      return 1;
    }
  }
  try {
    UninstallSystemdUnit();
    if (!silent) std::printf("Service uninstalled successfully\n");
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Service \"%s\" failed to uninstall with error: \"%s\"\n", CfgServiceName().c_str(), e.what());
    return 1;
  }
#endif
}

int Run(const std::vector<std::string>& args) {
  const bool installing = Installing(args);
#ifndef _WIN32
  // SIGINT and SIGTERM are taken by one watcher thread; every other thread keeps them blocked.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
#endif
  std::unique_ptr<TNamedMutex> instance;
  if (!installing) {
    instance = std::make_unique<TNamedMutex>(kServiceId);
    if (instance->AlreadyExists()) {
      std::fprintf(stderr, "%s\n", Utf8ToAnsi(kAlreadyRunning).c_str());
      return 0;
    }
  }

  InitLogger();
  const std::string platform = std::string(VESTREL_PLATFORM_URL) + ":" + std::to_string(VESTREL_PLATFORM_PORT);
  if (IsLoopbackUrl(VESTREL_PLATFORM_URL)) {
    LogWarning("Platform address " + platform +
               " is a loopback address: this build reports to a local stand-in, not to the platform");
  }

  TEventLoop loop;
  int exitCode = 0;
  {
    TListenPlace place;
    // For tests and trials: the local API on one address only (e.g. 127.0.0.1).
    if (const char* address = std::getenv("VESTREL_LISTEN_ADDRESS"); address && *address) place.Address = address;
    TMainModule module(loop, nullptr, TimingFromEnvironment(), place);
    MainModule = &module;
    if (installing) {
      exitCode = InstallOrUninstall(args);
    } else {
      bool started = false;
      try {
        started = module.DoStart(true);
        if (!started) {
          LogError("Not started: the main module could not be created (see the lines above)");
          std::fprintf(stderr, "VestrelAutoService: not started, see the log\n");
        }
      } catch (const std::exception& e) {
        LogError(std::string("Not started: ") + e.what());
        std::fprintf(stderr, "VestrelAutoService: not started: %s\n", e.what());
      }
      if (!started) {
        exitCode = 1;
      } else {
        gLoop = &loop;
#ifdef _WIN32
        SetConsoleCtrlHandler(OnConsoleControl, TRUE);
#else
        std::thread([stopSignals] {
          int signal = 0;
          sigwait(&stopSignals, &signal);
          RequestStop();
        }).detach();
#endif
        loop.Run();
        gLoop = nullptr;
        try {
          module.DoStop(true);
        } catch (const std::exception&) {
          exitCode = 1;
        }
      }
    }
    MainModule = nullptr;
  }
  ShutdownLogger();
  return exitCode;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(WideToUtf8(argv[i]));
  return Run(args);
}
#else
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return Run(args);
}
#endif
