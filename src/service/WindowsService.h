// The Windows service: registration with INSTALL / UNINSTALL (SILENT: no success dialog), and in a
// start by the service control manager, the program's DoStart and DoStop on the service's own
// thread, whose event loop runs the heartbeat while the service runs.
#pragma once

#include <string>
#include <vector>

#include "scheduler/Program.h"

namespace vestrel {

class TWindowsService {
 public:
  // The service of this process over the program; "ServiceCreate" is logged once the run is
  // known to be the service's (an install, or a start by the service control manager).
  TWindowsService(TProgram& program, TEventLoop& loop);
  ~TWindowsService();
  TWindowsService(const TWindowsService&) = delete;
  TWindowsService& operator=(const TWindowsService&) = delete;

  // Installs or uninstalls when the command line asks ('-' or '/' only); else hands the service to
  // the service control manager and returns once it has stopped, or at once when no service
  // control manager answers (said in the log and the event log). Returns the exit code.
  int Run(const std::vector<std::string>& args);

  // Hands the service to the service control manager and returns once it has stopped: 0. The
  // system's error when the dispatcher cannot run; 1063 at once when no service control manager
  // started the process (a start by hand, which then makes the desktop run).
  unsigned long Dispatch();

  // A dispatcher's failure in the log and the event log (nothing for 0).
  static void ReportDispatchFailure(unsigned long error);
};

}  // namespace vestrel
