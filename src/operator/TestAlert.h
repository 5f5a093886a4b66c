// The operator's test of the alerts' group robot: one message to "[Alerts] WebhookUrl" and what
// the receiver answered.
#pragma once

#include <cstdio>

#include "sync/ProgramState.h"

namespace vestrel {

// Sends a test message naming the station and prints the receiver's status and answer (never the
// URL's query). Returns 0 when the receiver took it, 1 otherwise (no URL, an unusable one, no
// answer, a refusal).
int TestAlert(TProgramState& state, std::FILE* out);

}  // namespace vestrel
