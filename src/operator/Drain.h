// The operator's drain: pushes each kind until nothing is due or a push fails, with a progress line
// per batch, beside a running service or without one.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "sync/ProgramState.h"

namespace vestrel {

// Drains the named kinds ("SynProductionInfo", "SynCheckData", "SynProductionData", case ignored;
// none: all three in that order) on the configured database and platform, printing to out.
// Returns 0 when every kind was drained, 1 when a push failed (its reason printed) or the
// configuration, database or login failed, 2 for an unknown kind.
int Drain(TProgramState& state, const std::vector<std::string>& kindNames, std::FILE* out);

}  // namespace vestrel
