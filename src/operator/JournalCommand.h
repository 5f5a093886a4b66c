// The operator's look into the delivery journal: every journaled batch that carried a row, one
// line each with what the platform said, oldest first. Reads the journal only.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "log/DeliveryJournal.h"

namespace vestrel {

// args: [--kind KIND] KEY, as the command line gave them after "--journal". Prints to out.
// Returns 0 when a batch carried the key, 1 when none did, 2 for an unknown kind.
int ShowJournal(const TDeliveryJournal& journal, const std::vector<std::string>& args, std::FILE* out);

}  // namespace vestrel
