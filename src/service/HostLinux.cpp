// The program on Linux: a console run that serves until SIGINT or SIGTERM, installed as a systemd
// unit with -install.
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

#include "config/ConfigFile.h"
#include "os/ExePath.h"
#include "os/NamedMutex.h"
#include "service/LinuxService.h"
#include "service/ProgramRun.h"
#include "service/RunModes.h"

namespace {

using namespace vestrel;

int InstallOrUninstall(const std::vector<std::string>& args) {
  const bool silent = HasSwitch(args, "SILENT");
  const bool install = HasSwitch(args, "INSTALL");
  try {
    if (install) {
      InstallSystemdUnit(ExePath());
    } else {
      UninstallSystemdUnit();
    }
    if (!silent) std::printf(install ? "Service installed successfully\n" : "Service uninstalled successfully\n");
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Service \"%s\" failed to %s with error: \"%s\"\n", CfgServiceName().c_str(),
                 install ? "install" : "uninstall", e.what());
    return 1;
  }
}

int RunProgram(const std::vector<std::string>& args) {
  if (const std::optional<int> code = RunCommandIfAsked(args)) return *code;
  const bool installing = Installing(args);
  // SIGINT and SIGTERM (a stop) and SIGHUP (read the configuration file anew, as daemons do) are
  // taken by one watcher thread; every other thread keeps them blocked.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  // A console run always has someone to tell: stderr stands for the message box.
  std::unique_ptr<TNamedMutex> instance;
  if (!TakeInstanceGuard(installing, instance,
                         [] { std::fprintf(stderr, "%s\n", kAlreadyRunning); })) {
    return 0;
  }
  StartLogging();
  WarnUnknownArguments(args);
  return WithProgram([&](TProgram& program, TEventLoop& loop) {
    if (installing) return InstallOrUninstall(args);
    return Serve(program, loop, [stopSignals] {
      std::thread([stopSignals] {
        int signal = 0;
        while (sigwait(&stopSignals, &signal) == 0 && signal == SIGHUP) RequestReload("SIGHUP");
        RequestStop();
      }).detach();
    });
  });
}

}  // namespace

int main(int argc, char** argv) { return RunProgram(std::vector<std::string>(argv + 1, argv + argc)); }
