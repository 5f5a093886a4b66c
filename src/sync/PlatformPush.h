// The flow the three pushes share: one selection giving keys and payload rows, the request, the
// answer rules and the report mark of exactly the rows sent.
#pragma once

#include <functional>
#include <utility>
#include <string>
#include <vector>

#include "dbutil/OdbcQuery.h"

namespace vestrel {

class TVestrelDataModule;

struct TPushKind {
  std::string Operation;  // "SynProductionInfo", ...
  std::string FailText;   // info line before "Msg" when the platform refuses
  std::string OkText;     // info line after a successful mark
  size_t KeyColumns = 1;  // leading columns of the selection that identify a row (not sent)
  // The selection's text, composed when the push runs (the window date is today's).
  std::function<std::string()> Selection;
  // "SELECT count(*)" of the rows the selection would go through batch by batch (its markers
  // bound by BindSelection too).
  std::function<std::string()> Backlog;
  // Values the selection's markers take (unset: it has none).
  std::function<void(TOdbcQuery&)> BindSelection;
  // Composes the mark of the given keys (one vector of key fields per row) on the command and
  // binds its values (with KeyTest, so every row sent can be found again).
  std::function<void(TOdbcQuery&, const std::vector<std::vector<TField>>&)> ComposeMark;
  // Error lines: of the selection (error text, selection text or "") and of the mark (error
  // text, mark text). Unset: "!" + Operation + "=" + the error text.
  std::function<void(const std::string&, const std::string&)> LogSelectionError;
  std::function<void(const std::string&, const std::string&)> LogMarkError;
};

// The three kinds, as the data module's pushes run them.
TPushKind ProductionInfoKind();
TPushKind CheckReportKind();
TPushKind ProductionDataKind();

// The kind of an operation name ("SynProductionInfo", "SynCheckData", "SynProductionData"; case
// ignored). False when the name is none of them.
bool PushKindOf(const std::string& operation, TPushKind& kind);

// The number of rows due for the kind on the module's connection, counted under the push's own
// conditions. Throws the database's error.
long long CountDue(TVestrelDataModule& module, const TPushKind& push);

// What one push did, for callers that report on it (the drain, health).
struct TPushOutcome {
  size_t Sent = 0;         // rows sent to the platform
  bool Accepted = false;   // the platform answered Result 0
  long long Marked = -1;   // rows the report mark changed (-1: no mark ran or it failed)
  std::string Reason;      // why nothing was sent, not accepted or not marked ("" when all went well)
  // What kind of reason, for those who show it in their own words: "gate", "database", "turn",
  // "selection", "transport", "answer", "refused", "mark" ("" when all went well).
  std::string ReasonKind;
  bool Refused = false;    // the platform answered with a refusal (Result not 0)
  std::string RefusedMsg;  // its Msg
  std::string FirstRow;    // the key of the batch's first row, its key columns joined by "|"
  // Another push of the kind kept its turn longer than the wait; nothing was sent.
  bool TurnBusy() const { return ReasonKind == "turn"; }
};

// Runs one push on the module (outcome, when given, tells what happened). Returns the answer object as compact JSON, or "" (refused, nothing
// due, a selection failed, HTTP error status, an answer that is no JSON). A transport failure,
// an answer that is JSON but no object, and a failure to open the database connection escape;
// nothing is marked then.
std::string RunPush(TVestrelDataModule& module, const TPushKind& push, TPushOutcome* outcome = nullptr);

// The values a mark binds, in the order its tests were composed: marker name and value.
using TMarkParams = std::vector<std::pair<std::string, TParamValue>>;

// The test that finds a sent row by one key column, exactly as the key was read: "column IS NULL"
// for a NULL key, else "column=:marker" with the value added to params in its own type (an integer
// as an integer, an approximate number as a double, everything else, GUIDs included, as the
// driver's text).
std::string KeyTest(const std::string& column, const std::string& marker, const TField& key, TMarkParams& params);

// Sets the mark's text on the command, then binds params (setting the text forgets parameters).
void SetMark(TOdbcQuery& command, const std::string& sql, const TMarkParams& params);

// The mark of rows with a one-column key: "UPDATE table SET assignment WHERE (...)" with one
// KeyTest per key (markers keyColumn + i).
void ComposeKeyMark(TOdbcQuery& command, const std::string& table, const std::string& assignment,
                    const std::string& keyColumn, const std::vector<std::vector<TField>>& keys);

// "(a) or (b) or ..." of the terms, each "(...)" added by CombinOrSql as the statements do.
std::string OrOfTerms(const std::vector<std::string>& terms);

}  // namespace vestrel
