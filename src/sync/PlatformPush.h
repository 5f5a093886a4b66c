// The flow the three pushes share: one selection giving keys and payload rows, the request, the
// answer rules and the report mark of exactly the rows sent.
#pragma once

#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "dbutil/OdbcQuery.h"
#include "log/ParkedRows.h"
#include "sync/RowKeys.h"

namespace vestrel {

class TVestrelDataModule;

// The mark of the rows sent: "UPDATE Table SET Assignment WHERE (...)" with one term per row,
// finding it by each key column exactly as it was read (markers: prefix + the row's index).
struct TPushMark {
  std::string Table;
  std::string Assignment;
  std::vector<std::pair<std::string, std::string>> Keys;  // column, marker prefix
};

// One push kind as data: the rows that are due, what is sent of them and how the sent ones are
// marked. The selection and the backlog count share the one condition. The condition holds the
// first day of the six-month window and the values of the markers come from the settings, so both
// are read when a push selects (or counts), by the kind's two functions.
struct TPushKind {
  std::string Operation;  // "SynProductionInfo", ...
  std::string FailText;   // info line before "Msg" when the platform refuses
  std::string OkText;     // info line after a successful mark
  size_t KeyColumns = 1;  // leading columns of the fields that identify a row (not sent)
  std::string Fields;     // "top N" and the select list, key columns first
  std::vector<std::string> SelectKeys;  // the key columns as the selection names them
  std::string Join;
  // What makes a row due today (reads the clock and the settings it needs).
  std::string (*ConditionNow)() = nullptr;
  std::string Order;
  // The values of the markers in Fields and the condition (reads the settings), or null: none.
  TMarkParams (*ParamsNow)() = nullptr;
  TPushMark Mark;
  // An operator's resend: the column of the mark's table holding the date the window is tested on,
  // and the assignment that makes a reported row due again (the mark's assignment undone).
  std::string DateColumn;
  std::string Unmark;
  // The term of the condition, as written there, that makes a row one not yet reported; with the
  // mark's assignment in its place the condition takes the reported rows the push would send again.
  std::string DueTest;
  // The error lines of this kind name the failing statement ("!error=statement"); otherwise
  // they name the operation ("!Operation=error").
  bool ErrorLinesNameStatement = false;
};

// The kind's batch selection and its "SELECT count(*)" of every due row under the condition
// (both bind the kind's ParamsNow).
std::string SelectionSql(const TPushKind& kind, const std::string& condition);
std::string BacklogSql(const TPushKind& kind, const std::string& condition);

// Binds the values of the kind's markers on the query (none when it has no ParamsNow).
void BindParams(TOdbcQuery& query, const TPushKind& kind);

// The three kinds as the data module's pushes run them.
TPushKind ProductionInfoKind();
TPushKind CheckReportKind();
TPushKind ProductionDataKind();

// The kind of an operation name ("SynProductionInfo", "SynCheckData", "SynProductionData"; case
// ignored). False when the name is none of them.
bool PushKindOf(const std::string& operation, TPushKind& kind);

// The number of rows due for the kind on the module's connection, counted under the push's own
// condition (its parked rows left out when quarantine is on). Throws the database's error, or
// EJournalError when the parked rows cannot be read.
long long CountDue(TVestrelDataModule& module, const TPushKind& push);

// The kind's mark of the given keys (one vector of key fields per row), its values added to
// params.
std::string MarkSql(const TPushMark& mark, const std::vector<std::vector<TField>>& keys, TMarkParams& params);

// Why a push ended without its rows marked.
enum class TPushFailure {
  None,       // all went well, or nothing was due
  Gate,       // the platform is taken as unreachable
  Database,   // the plant database could not be reached, or the turn could not be taken there
  Turn,       // another push of the kind kept its turn longer than the wait; nothing was sent
  Selection,  // the selection failed
  Transport,  // the request failed, or the program is stopping
  Answer,     // the answer was no JSON object, or its Result or Msg could not be read
  Refused,    // the platform answered with a Result other than 0
  Mark,       // the platform took the rows but the mark failed
  Journal,    // the attempt could not be written to the delivery journal; nothing was sent
  Quarantine, // the kind's parked rows are at their bound, or their list cannot be read or written
  Parking,    // sent in parts: the rows taken are marked, but rows refused on their own could not be parked
};

// "gate", "database", "turn", "selection", "transport", "answer", "refused", "mark", "journal",
// "quarantine", "parking" ("" for None).
const char* FailureName(TPushFailure failure);

// What one push did: the answer the data module's push returns to the controller, and what
// --drain prints and the health answer and the metrics count.
struct TPushOutcome {
  size_t Sent = 0;         // rows sent to the platform
  size_t Parked = 0;       // of them, rows the platform refused on their own, parked by this push
  std::string Batch;       // the attempt's id in the delivery journal ("" when none was written)
  int HttpStatus = 0;      // the answer's status (0: none came)
  std::optional<int> Result;  // the platform's Result and Msg, when an answer was read
  std::string Msg;
  long long Marked = -1;   // rows the report mark changed (-1: no mark ran or it failed)
  std::string Answer;      // the answer object as compact JSON ("" when none was read)
  TPushFailure Failure = TPushFailure::None;
  std::string Reason;      // why, in words ("" when all went well)
  std::string FirstRow;    // the key of the batch's first row (RowKey)
  bool NothingDue() const { return Sent == 0 && Failure == TPushFailure::None; }
  bool Refused() const { return Failure == TPushFailure::Refused; }
  bool Accepted() const { return Result && *Result == 0; }  // the platform answered Result 0
  bool TurnBusy() const { return Failure == TPushFailure::Turn; }
  // The push failed for a reason of this program's or the plant's, not the platform's: the kind
  // cannot report until a push of it ends well.
  bool FailedHere() const;
};

// Runs one push on the module (outcome, when given, tells what happened). Returns the answer
// object as compact JSON, or "" (refused, nothing due, a selection failed, HTTP error status, an
// answer that is no JSON). A transport failure, an answer that is JSON but no object, and a
// failure to open the database connection escape; nothing is marked then.
std::string RunPush(TVestrelDataModule& module, const TPushKind& push, TPushOutcome* outcome = nullptr);

// The condition with the parked rows left out ("(condition) and (case when (k=:Parked0K0) or
// (...) then 1 else 0 end=0)"
// by the kind's SelectKeys); their values are added to params. The condition itself when none is
// parked.
std::string WithoutParked(const TPushKind& kind, const std::string& condition, const std::vector<TParkedRow>& parked,
                          TMarkParams& params);

// Whether the platform's Msg says the login is gone (the token was refused, not the rows).
bool LoginLost(const std::string& msg);

}  // namespace vestrel
