// Releasing parked rows: an operator's act, from the command line or the status page, journaled
// with who did it, after which the pushes send the rows again.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "sync/ProgramState.h"
#include "log/ParkedRows.h"
#include "push/RunPush.h"

namespace vestrel {

// Takes the kind's parked rows that key names ("all": every one) off the program's list, writes a
// "released" record naming who into the journal and logs it. Returns the rows released (none when
// the key names no parked row). Throws EJournalError when the list cannot be changed.
std::vector<TParkedRow> ReleaseParked(TProgramState& state, const TPushKind& kind, const std::string& key,
                                      const std::string& who);

// --release KIND KEY|all: releases and prints each row released. 0 when rows were released, 1 when
// none matched or the list could not be changed, 2 for an unknown kind.
int ReleaseCommand(TProgramState& state, const std::vector<std::string>& args, std::FILE* out);

}  // namespace vestrel
