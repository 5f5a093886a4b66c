// The program on Windows: the service run (installing, or started by the service control manager)
// or the desktop run, the control window.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <windows.h>

#include "log/Logger.h"
#include "os/CodePage.h"
#include "os/NamedMutex.h"
#include "service/ProgramRun.h"
#include "service/ControlWindowWin32.h"
#include "service/RunModes.h"
#include "service/WindowsService.h"
#include "service/Win32System.h"

namespace {

using namespace vestrel;

// A second instance tells whoever can see it: a message box on a visible desktop, else (the
// service control manager's logon, where nobody could dismiss it) a line in the log.
void ReportSecondInstance() {
  if (SecondInstanceReport(HasVisibleDesktop()) == TSecondInstance::MessageBox) {
    ShowMessage("VestrelAuto ServiceSynOnLine", kAlreadyRunning, TMessageKind::Error);
    return;
  }
  StartLogging();
  LogWarning(std::string(kAlreadyRunning) + ": this second instance ends without starting");
  ShutdownLogger();
}

// Started from Explorer, the program gets a console of its own beside its window: it goes. A
// console shared with the command prompt that started it stays, for the messages written there.
void HideOwnConsole() {
  DWORD processes[2];
  if (GetConsoleProcessList(processes, 2) == 1) FreeConsole();
}

// The service control manager's process is told by its dispatcher, which connects only there
// (under whatever account the service is set to run); a start by hand makes the desktop run.
int RunProgram(const std::vector<std::string>& args) {
  if (const std::optional<int> code = RunCommandIfAsked(args)) return *code;
  const bool installing = Installing(args);
  std::unique_ptr<TNamedMutex> instance;
  if (!TakeInstanceGuard(installing, instance, ReportSecondInstance)) return 0;
  StartLogging();
  WarnUnknownArguments(args);
  return WithProgram([&](TProgram& program, TEventLoop& loop) {
    TWindowsService service(program, loop);
    if (installing) return service.Run(args);
    const unsigned long dispatched = service.Dispatch();
    if (ChooseRun(false, StartedByServiceManager(dispatched)) == TRunMode::Service) {
      TWindowsService::ReportDispatchFailure(dispatched);
      return 0;
    }
    HideOwnConsole();
    return RunDesktop(program, loop);
  });
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(WideToUtf8(argv[i]));
  return RunProgram(args);
}
