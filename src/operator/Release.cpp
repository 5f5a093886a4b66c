/*
 * Takes parked rows off the program's list and leaves a trace of who did it. ReleaseParked changes
 * the list first, then logs, then journals, so a list that cannot be changed produces no record of
 * a release. ReleaseCommand wraps it for the command line and turns its result or exception into
 * printed lines and an exit code.
 */
#include "operator/Release.h"

#include "log/DeliveryJournal.h"
#include "log/Logger.h"
#include "os/Account.h"
#include "os/Clock.h"
#include "os/Console.h"

namespace vestrel {

std::vector<TParkedRow> ReleaseParked(TProgramState& state, const TPushKind& kind, const std::string& key,
                                      const std::string& who) {
  TDeliveryJournal& journal = state.Journal();
  const auto named = RowsNamedBy(key, true);
  std::vector<TParkedRow> released =
      state.Parked().Release(kind.Operation, [&](const std::string& rowKey) { return named(kind.Operation, rowKey); });
  // A key that matches nothing leaves neither a log line nor a journal record.
  if (released.empty()) return released;
  TJournalRecord record;
  record.Time = state.Clock().Now();
  record.Record = "released";
  record.Kind = kind.Operation;
  // The keys come from the rows actually taken off, not from the key asked for, so "all" is
  // journaled as the individual rows.
  for (const TParkedRow& row : released) record.Keys.push_back(row.Key);
  record.Msg = "released by " + who;
  std::string keys;
  for (const std::string& k : record.Keys) keys += (keys.empty() ? "" : ", ") + k;
  LogInfo(kind.Operation + ": " + std::to_string(released.size()) + " parked rows released by " + who + ": " + keys);
  try {
    journal.Append(record);
  } catch (const std::exception& e) {
    // The rows are released either way; the log line above keeps the act.
    LogWarning(kind.Operation + ": the release could not be written to the delivery journal: " + e.what());
  }
  return released;
}

int ReleaseCommand(TProgramState& state, const std::vector<std::string>& args, std::FILE* out) {
  TPushKind kind;
  // Both args[0] and args[1] are read without a size check, so the caller must pass a kind and a
  // key.
  if (!PushKindOf(args[0], kind)) {
    PrintText(out, "release: %s\n", UnknownKindText(args[0]).c_str());
    return 2;
  }
  std::vector<TParkedRow> released;
  try {
    // A failed journal write is caught inside ReleaseParked, so it does not end up in the "nothing
    // released" message below.
    released = ReleaseParked(state, kind, args[1], OperatorAccount());
  } catch (const std::exception& e) {
    PrintText(out, "release: nothing released: %s\n", e.what());
    return 1;
  }
  for (const TParkedRow& row : released) {
    PrintText(out, "%s %s released (parked %s: %s)\n", kind.Operation.c_str(), row.Key.c_str(),
              FormatDateTime(row.Time).c_str(), row.Msg.c_str());
  }
  if (released.empty()) {
    if (args[1] == "all") {
      PrintText(out, "release: no row of %s is parked\n", kind.Operation.c_str());
    } else {
      PrintText(out, "release: no parked row of %s is %s\n", kind.Operation.c_str(), args[1].c_str());
    }
    return 1;
  }
  PrintText(out, "release: %zu rows released; the next pushes of %s send them again\n", released.size(),
            kind.Operation.c_str());
  return 0;
}

}  // namespace vestrel
