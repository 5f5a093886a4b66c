// What a program's pushes keep from one push to the next, per kind: how often in a row the platform
// refused a batch, the rows it took whose mark failed, and whose turn it is. The program state holds
// one; a push reaches its parts through its context.
#pragma once

#include "push/PendingMarks.h"
#include "push/PushTurn.h"
#include "push/Refusals.h"

namespace vestrel {

struct TPushRecords {
  TRefusals Refusals;
  TPendingMarks PendingMarks;  // marked before anything more of the kind is sent
  TProcessTurns Turns;         // one push of a kind at a time in the program
};

}  // namespace vestrel
