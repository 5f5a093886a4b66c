// The program on Windows: for now the console run, serving until Ctrl+C or the console closes.
// The service host and the control window take their places here.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <windows.h>

#include "os/CodePage.h"
#include "os/NamedMutex.h"
#include "service/ProgramRun.h"
#include "service/RunModes.h"

namespace {

using namespace vestrel;

BOOL WINAPI OnConsoleControl(DWORD) {
  RequestStop();
  return TRUE;
}

int RunProgram(const std::vector<std::string>& args) {
  const bool installing = Installing(args);
  // A console run always has someone to tell: stderr stands for the message box.
  std::unique_ptr<TNamedMutex> instance;
  if (!TakeInstanceGuard(installing, instance)) return 0;
  StartLogging();
  return WithMainModule([&](TMainModule& module, TEventLoop& loop) {
    if (installing) {
      std::fprintf(stderr, "Installing the Windows service is not available in this build yet\n");
      return 1;
    }
    return Serve(module, loop, [] { SetConsoleCtrlHandler(OnConsoleControl, TRUE); });
  });
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(WideToUtf8(argv[i]));
  return RunProgram(args);
}
