// The program running beside an operator's command, asked through its local API on this PC's
// loopback (or the one address it listens on), as "APIPort" and "BindAddress" say.
#pragma once

#include <string>

#include "sync/ProgramState.h"

namespace vestrel {

struct TRunningAnswer {
  bool Answered = false;  // an HTTP answer came (whatever its status)
  int Status = 0;
  std::string Body;       // the answer's body; when none came, why not ("the service does not answer on ...")
};

// Sends method ("GET", "POST") target to the running program and waits up to timeout seconds.
// Never throws.
TRunningAnswer AskRunningProgram(TProgramState& state, const std::string& method, const std::string& target,
                                 int timeoutSeconds = 10);

}  // namespace vestrel
