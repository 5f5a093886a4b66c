// The program as health renders it, the metrics count it and the alert watch judges it, taken at one
// moment from the program state and the database probe. The judgements both make (a kind stuck, at
// its parked bound, failing here; the database known or not) are made here once, so health and the
// alerts never disagree on them.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "alerts/AlertStates.h"
#include "log/ParkedRows.h"
#include "push/PushActivity.h"
#include "push/PushKind.h"
#include "push/Refusals.h"
#include "sync/ProgramState.h"
#include "webapi/HealthProbe.h"

namespace vestrel {

// One kind as the program knows it now.
struct TKindView {
  const TPushKind* Kind = nullptr;  // the registry's record (PushKinds()), which outlives the view
  std::optional<long long> Due;        // rows due, when the database's values are known
  std::optional<TDateTime> OldestDue;  // the oldest due row's date, when known and a row is due
  TPushRecord Record;                  // what its pushes did; Record.Failing: it failed here
  TRefusalRecord Refusals;
  bool Stuck = false;               // its batch was refused kStuckAfter times in a row
  std::vector<TParkedRow> Parked;   // its parked rows, as far as they could be read
  std::string ParkedError;          // why its parked rows could not be read ("" when they were)
  bool Failing() const { return !Record.Failing.empty(); }
  // At kParkedBound with the quarantine on (as the pushes read it): the kind has stopped.
  bool ParkedFull(bool quarantineOn) const { return quarantineOn && Parked.size() >= kParkedBound; }
};

struct TProgramView {
  TDatabaseView Database;
  // Why the parked list could not be read as a whole ("" when it was); each kind's rows were then
  // read on their own, and a kind whose rows cannot be read says so in its ParkedError.
  std::string ParkedError;
  std::vector<TKindView> Kinds;  // in the registry's order
  std::string JournalFailure;    // why the delivery journal takes no attempt ("" when it does)
  bool AnyStuck(bool quarantineOn) const;  // a kind stuck or at its parked bound
  bool AnyFailing() const;
};

// The view at steadyNow (the probe's time base) of the program, with the database as probed.
TProgramView ViewProgram(const TProgramState& state, const TProbeValues& probed,
                         std::chrono::steady_clock::time_point steadyNow);

}  // namespace vestrel
