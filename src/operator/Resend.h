// Sending a range again: an operator sets the report flag back on the rows of a kind reported on
// some days (after the authority lost them), and the pushes send them again in their order.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "sync/ProgramState.h"

namespace vestrel {

// --resend KIND --from DATE --to DATE [--yes]: the kind's reported rows whose window date (a pot's
// production time, a report's test date, a sample's collection time) lies on those days, both
// included. Without --yes prints how many, the first keys and the flag change, and changes
// nothing. With it, holding the kind's turn, sets the flags back in one transaction that also
// journals the act with the operator's account. 0 when done (or told), 1 when nothing was
// reported on those days or it failed, 2 for an unknown kind or bad dates.
int ResendCommand(TProgramState& state, const std::vector<std::string>& args, std::FILE* out);

}  // namespace vestrel
