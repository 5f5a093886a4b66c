// The flow the three pushes share, step by step: the gate, the kind's turn, one selection giving
// keys and payload rows (parked rows left out), the journaled request, the platform's verdict and
// the report mark of exactly the rows sent; one catch at its boundary. And the kind's backlog.
#pragma once

#include <optional>
#include <string>

#include "os/DateTime.h"
#include "push/PushContext.h"
#include "push/PushKind.h"
#include "push/PushOutcome.h"

namespace vestrel {

// The number of rows due for the kind on the context's connection, counted under the push's own
// condition (its parked rows left out when quarantine is on). Throws the database's error, or
// EJournalError when the parked rows cannot be read.
long long CountDue(const TPushContext& context, const TPushKind& push);

// The kind's due rows: how many, and the date of the oldest as the push's window reads it (none
// when nothing is due). Counted as CountDue counts, in one query; throws as it does.
struct TBacklog {
  long long Due = 0;
  std::optional<TDateTime> Oldest;
};
TBacklog CountBacklog(const TPushContext& context, const TPushKind& push);

// Runs one push of the kind in the context (outcome, when given, tells what happened). Returns the answer
// object as compact JSON, or "" (refused, nothing due, a selection failed, HTTP error status, an
// answer that is no JSON). A transport failure, an answer that is JSON but no object, and a
// failure to open the database connection escape; nothing is marked then.
std::string RunPush(const TPushContext& context, const TPushKind& push, TPushOutcome* outcome = nullptr);

}  // namespace vestrel
