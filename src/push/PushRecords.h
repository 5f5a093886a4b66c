// What a program's pushes keep from one push to the next, per kind: how often in a row the platform
// refused a batch, the rows it took whose mark failed, whose turn it is, and what the pushes did
// last. The program state holds one; a push reaches its parts through its context.
#pragma once

#include "push/PendingMarks.h"
#include "push/PushActivity.h"
#include "push/PushTurn.h"
#include "push/Refusals.h"

namespace vestrel {

struct TPushRecords {
  // The records carry the time of clock, which outlives them.
  explicit TPushRecords(const TClock& clock) : Activity(clock) {}

  TRefusals Refusals;
  TPendingMarks PendingMarks;  // marked before anything more of the kind is sent
  TProcessTurns Turns;         // one push of a kind at a time in the program
  TPushActivity Activity;      // health's, the metrics' and the alerts' account of each kind
};

}  // namespace vestrel
