// A push kind as plain data: which rows of the plant are due, what is sent of them and how the
// sent ones are marked; and the one registry of the kinds that the routes, the operator's commands,
// health and the metrics read.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "dbutil/OdbcQuery.h"
#include "os/DateTime.h"
#include "push/PushSettings.h"
#include "push/RowKeys.h"

namespace vestrel {

// The mark of the rows sent: "UPDATE Table SET Assignment WHERE (...)" with one term per row,
// finding it by each key column exactly as it was read (markers: prefix + the row's index).
struct TPushMark {
  std::string Table;
  std::string Assignment;
  std::vector<std::pair<std::string, std::string>> Keys;  // column, marker prefix
};

// One push kind as data: the rows that are due, what is sent of them and how the sent ones are
// marked. The selection, the backlog count and a resend's look at the reported rows share the one
// condition (DueRows). The condition holds the first day of the six-month window and the values of
// the markers come from the settings, so both are made when a push selects (or counts), by the
// kind's two functions.
struct TPushKind {
  std::string Operation;  // "SynProductionInfo", ...
  std::string ChineseName;  // as the plant knows the kind: in alerts and on the status page
  std::string FailText;   // info line before "Msg" when the platform refuses
  std::string OkText;     // info line after a successful mark
  size_t KeyColumns = 1;  // leading columns of the fields that identify a row (not sent)
  // The first key column alone names a group of rows a person may ask for at once (a pot's order).
  bool FirstKeyNamesGroup = false;
  std::string Fields;     // "top N" and the select list, key columns first
  std::vector<std::string> SelectKeys;  // the key columns as the selection names them
  std::string Join;
  // What makes a row wanted on the day now under the push's settings, reportTest being the term of
  // its report state (DueTest for the rows due).
  std::string (*ConditionNow)(const TPushSettings& settings, const TDateTime& now, const std::string& reportTest) = nullptr;
  std::string Order;
  // The values of the markers in Fields and the condition under the push's settings, or null: none.
  TMarkParams (*ParamsNow)(const TPushSettings& settings) = nullptr;
  TPushMark Mark;
  // An operator's resend: the column of the mark's table holding the date the window is tested on,
  // and the assignment that makes a reported row due again (the mark's assignment undone).
  std::string DateColumn;
  std::string Unmark;
  // The term of the condition that makes a row one not yet reported; with the mark's assignment
  // in its place the condition takes the reported rows the push would send again.
  std::string DueTest;
  // The error lines of this kind name the failing statement ("!error=statement"); otherwise
  // they name the operation ("!Operation=error").
  bool ErrorLinesNameStatement = false;
};

// The rows of a whole batch of the kind: the N of its "top N".
size_t BatchRows(const TPushKind& kind);

// The kind's batch selection and its "SELECT count(*)" of every due row under the condition
// (both bind the kind's ParamsNow). A limit below the kind's batch (0: none) selects that many.
std::string SelectionSql(const TPushKind& kind, const std::string& condition, size_t limit = 0);
std::string BacklogSql(const TPushKind& kind, const std::string& condition);
// The count and the oldest date (the kind's DateColumn) of the due rows, in one pass.
std::string BacklogAndOldestSql(const TPushKind& kind, const std::string& condition);
// The key columns (SelectKeys) of every row under the condition.
std::string KeysSql(const TPushKind& kind, const std::string& condition);

// The three kinds (each in a file of its own).
TPushKind ProductionInfoKind();
TPushKind CheckReportKind();
TPushKind ProductionDataKind();

// Every kind, in the order they are listed and drained (production info, check reports, samples),
// built once. Their key counts are checked as they are built (CheckKindKeys).
const std::vector<TPushKind>& PushKinds();

// The kind of an operation name ("SynProductionInfo", "SynCheckData", "SynProductionData"; case
// ignored). False when the name is none of them.
bool PushKindOf(const std::string& operation, TPushKind& kind);

// The kind of the operation name (case ignored), or null; the registry's own record.
const TPushKind* FindPushKind(const std::string& operation);

// The kind's name as the plant knows it (ChineseName); the name itself for no kind.
std::string KindInChinese(const std::string& operation);

// The journal's and the parked list's test of which rows asked names (KeyNamesRow, by the kind's
// own rule); "all" names every row when allMeansEvery.
std::function<bool(const std::string& kind, const std::string& rowKey)> RowsNamedBy(const std::string& asked,
                                                                                   bool allMeansEvery = false);

// The kinds' operations in the registry's order, joined by ", ".
std::string KindList();

// What a person is told of a name that is no kind: "unknown kind 'NAME' (SynProductionInfo,
// SynCheckData, SynProductionData)"; and what a route answers: "kind must be SynProductionInfo,
// SynCheckData or SynProductionData".
std::string UnknownKindText(const std::string& name);
std::string KindMustBeText();

// Throws std::logic_error when the kind's key counts disagree: KeyColumns, SelectKeys, the mark's
// keys, and the key columns leading the select list of Fields (after "top N").
void CheckKindKeys(const TPushKind& kind);

// The kind's mark of the given keys (one vector of key fields per row), its values added to
// params.
std::string MarkSql(const TPushMark& mark, const std::vector<std::vector<TField>>& keys, TMarkParams& params);

}  // namespace vestrel
