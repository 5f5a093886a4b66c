#include "webapi/ProgramView.h"

#include <algorithm>
#include <exception>


namespace vestrel {

namespace {

// The kind's part of its probe values, when they say something of now.
void Backlog(const TDatabaseView& database, TKindView& view) {
  // Both fields stay unset here, so an unknown backlog is not taken for zero rows due.
  if (!database.Known()) return;
  const std::string& name = view.Kind->Operation;
  const auto due = database.Values.Due.find(name);
  if (due != database.Values.Due.end()) view.Due = due->second;
  const auto oldest = database.Values.Oldest.find(name);
  if (oldest != database.Values.Oldest.end()) view.OldestDue = oldest->second;
}

// The kind's parked rows: from the whole list when it was read, else read for the kind alone.
void ParkedRows(const TProgramState& state, const std::vector<TParkedRow>* whole, TKindView& view) {
  const std::string& name = view.Kind->Operation;
  if (whole) {
    std::copy_if(whole->begin(), whole->end(), std::back_inserter(view.Parked),
                 [&name](const TParkedRow& row) { return row.Kind == name; });
  } else {
    try {
      view.Parked = state.Parked().Read(name);
    } catch (const std::exception& e) {
      view.ParkedError = e.what();
    }
  }
}

}  // namespace

bool TProgramView::AnyStuck(bool quarantineOn) const {
  // A kind whose parked rows could not be read holds none, so it does not count as full here.
  return std::any_of(Kinds.begin(), Kinds.end(),
                     [quarantineOn](const TKindView& k) { return k.Stuck || k.ParkedFull(quarantineOn); });
}

bool TProgramView::AnyFailing() const {
  return std::any_of(Kinds.begin(), Kinds.end(), [](const TKindView& k) { return k.Failing(); });
}

TProgramView ViewProgram(const TProgramState& state, const TProbeValues& probed,
                         std::chrono::steady_clock::time_point steadyNow) {
  TProgramView view;
  view.Database = DatabaseAt(probed, state.Pushes().Activity, steadyNow);
  std::vector<TParkedRow> parked;
  try {
    parked = state.Parked().Read();
  } catch (const std::exception& e) {
    view.ParkedError = e.what();
  }
  for (const TPushKind& kind : PushKinds()) {
    TKindView& k = view.Kinds.emplace_back();
    k.Kind = &kind;
    Backlog(view.Database, k);
    k.Record = state.Pushes().Activity.PushRecord(kind.Operation);
    k.Refusals = state.Pushes().Refusals.Of(kind.Operation);
    k.Stuck = k.Refusals.InARow >= kStuckAfter;
    ParkedRows(state, view.ParkedError.empty() ? &parked : nullptr, k);
  }
  view.JournalFailure = state.Journal().Failure();
  return view;
}

}  // namespace vestrel
