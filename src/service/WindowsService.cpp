#include "service/WindowsService.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>

#include <windows.h>

#include "config/ConfigFile.h"
#include "log/Logger.h"
#include "os/CodePage.h"
#include "os/Console.h"
#include "os/ExePath.h"
#include "service/ProgramRun.h"
#include "service/RunModes.h"
#include "service/Win32System.h"

namespace vestrel {

namespace {

// The line that tells the run is the service's, as the service has always logged it.
constexpr char kServiceCreatedLine[] = "ServiceCreate";

// The one service of the process, for the system's callbacks. The control handler could be given a
// context pointer (RegisterServiceCtrlHandlerExW's last argument), but ServiceMain cannot: the
// service control manager calls it with the service's arguments only, so the program and its loop
// stay one per process here, and the handler reads the same ones.
TProgram* gProgram = nullptr;
TEventLoop* gLoop = nullptr;

std::mutex gStatusLock;
SERVICE_STATUS_HANDLE gStatusHandle = nullptr;
SERVICE_STATUS gStatus = {};
std::atomic<bool> gShutdown{false};

constexpr DWORD kWaitHint = 5000;

// Tells the service control manager the state; only a running service takes stop, shutdown and
// paramchange (the configuration file read anew).
void SetState(DWORD state, DWORD exitCode = NO_ERROR) {
  std::lock_guard guard(gStatusLock);
  gStatus.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  gStatus.dwCurrentState = state;
  gStatus.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PARAMCHANGE : 0;
  gStatus.dwWin32ExitCode = exitCode == NO_ERROR ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
  gStatus.dwServiceSpecificExitCode = exitCode;
  const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
  gStatus.dwWaitHint = pending ? kWaitHint : 0;
  gStatus.dwCheckPoint = pending ? gStatus.dwCheckPoint + 1 : 0;
  if (gStatusHandle) SetServiceStatus(gStatusHandle, &gStatus);
}

// Says the service has stopped once its last lines are in the log file: plant IT (and scripts)
// read the log the moment "net stop" returns, and the writer thread may still hold the stop's lines.
void SetStopped(DWORD exitCode = NO_ERROR) {
  FlushLogger(std::chrono::seconds(2));
  SetState(SERVICE_STOPPED, exitCode);
}

DWORD CurrentState() {
  std::lock_guard guard(gStatusLock);
  return gStatus.dwCurrentState;
}

void ServiceFailed(TEventKind kind, const std::string& message) {
  WriteEventLog(kind, "Service failed on " + std::string(kind == TEventKind::StartFailed ? "start" : "stop") + ": " +
                          message);
}

// The control handler: stop and shutdown end the serving loop (platform calls in flight end at
// once); paramchange ("sc control ... paramchange") reloads the configuration file on the
// program's own thread; anything else the service does not take is said in the log and refused.
DWORD WINAPI ServiceController(DWORD control, DWORD, void*, void*) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      if (CurrentState() != SERVICE_RUNNING) return NO_ERROR;  // a second request while stopping
      if (control == SERVICE_CONTROL_SHUTDOWN) gShutdown = true;
      SetState(SERVICE_STOP_PENDING);
      RequestStop();
      return NO_ERROR;
    case SERVICE_CONTROL_PARAMCHANGE:
      if (CurrentState() == SERVICE_RUNNING) RequestReload("the service control paramchange");
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      LogWarning("Service control " + std::to_string(control) + " is not accepted");
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

// ServiceStart, the serving loop and ServiceStop, on the service's own thread.
void WINAPI ServiceMain(DWORD, LPWSTR*) {
  LogInfo(kServiceCreatedLine);
  gStatusHandle = RegisterServiceCtrlHandlerExW(Utf8ToWide(WindowsServiceId()).c_str(), ServiceController, nullptr);
  if (!gStatusHandle) {
    LogError("The service's control handler could not be registered: " + SystemErrorText(GetLastError()));
    return;
  }
  SetState(SERVICE_START_PENDING);
  LogInfo("MainModule.DoStart");
  bool started = false;
  try {
    started = gProgram->DoStart();
    if (!started) LogError("Not started: the main module could not be created (see the lines above)");
  } catch (const std::exception& e) {
    ServiceFailed(TEventKind::StartFailed, e.what());  // DoStart has logged it
  }
  if (!started) {
    SetStopped(1);
    return;
  }
  SetState(SERVICE_RUNNING);
  for (;;) {
    ServeUntilStop(*gLoop);
    // At system shutdown the process ends with the service; the program's end closes the listener.
    if (gShutdown) break;
    try {
      gProgram->DoStop();
      break;
    } catch (const std::exception& e) {
      // The service stays as it was: running, its loop and platform calls going on.
      ServiceFailed(TEventKind::StopFailed, e.what());
      ResumeAfterStop();
      SetState(SERVICE_RUNNING);
    }
  }
  SetStopped();
}

// The framework's dialogs, also on stderr and in the log for scripted installs.
void Report(bool silent, bool failed, const std::string& text) {
  WriteText(failed ? stderr : stdout, text + "\n");
  if (failed) {
    LogError(text);
  } else {
    LogInfo(text);
  }
  if (ShowsInstallDialog(failed, silent, HasVisibleDesktop())) {
    ShowMessage(CfgServiceName(), text, failed ? TMessageKind::Error : TMessageKind::Information);
  }
}

int InstallOrUninstall(bool install, bool silent) {
  try {
    if (install) {
      RegisterService(ExePath());
    } else {
      RemoveService();
    }
  } catch (const std::exception& e) {
    Report(silent, true, "Service \"" + CfgServiceName() + "\" failed to " + (install ? "install" : "uninstall") +
                             " with error: \"" + e.what() + "\"");
    return 1;
  }
  Report(silent, false, install ? "Service installed successfully" : "Service uninstalled successfully");
  return 0;
}

}  // namespace

TWindowsService::TWindowsService(TProgram& program, TEventLoop& loop) {
  gProgram = &program;
  gLoop = &loop;
}

TWindowsService::~TWindowsService() {
  gProgram = nullptr;
  gLoop = nullptr;
}

int TWindowsService::Run(const std::vector<std::string>& args) {
  const bool silent = HasHostSwitch(args, "SILENT");
  if (HasHostSwitch(args, "INSTALL") || HasHostSwitch(args, "UNINSTALL")) {
    LogInfo(kServiceCreatedLine);
    return InstallOrUninstall(HasHostSwitch(args, "INSTALL"), silent);
  }
  ReportDispatchFailure(Dispatch());
  return 0;
}

unsigned long TWindowsService::Dispatch() {
  std::wstring id = Utf8ToWide(WindowsServiceId());
  SERVICE_TABLE_ENTRYW table[] = {{id.data(), ServiceMain}, {nullptr, nullptr}};
  return StartServiceCtrlDispatcherW(table) ? NO_ERROR : GetLastError();
}

void TWindowsService::ReportDispatchFailure(unsigned long error) {
  if (error == NO_ERROR) return;
  const std::string reason = SystemErrorText(error);
  LogError("Not started as a service: " + reason);
  WriteEventLog(TEventKind::NotAService, reason);
}

}  // namespace vestrel
