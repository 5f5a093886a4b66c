// --reload: the running program asked to read its configuration file anew, through its local API.
#pragma once

#include <cstdio>

#include "sync/ProgramState.h"

namespace vestrel {

// Asks the running program to reload and prints its answer: the result, the keys changed, those
// that wait for a restart and why a file was rejected. 0 when the settings running are the
// file's (applied or unchanged), 1 when the file was rejected or no program answered.
int ReloadCommand(TProgramState& state, std::FILE* out);

}  // namespace vestrel
