/*
 * Turns a kind's description into SQL and keeps the one table of kinds. The selection, backlog and
 * key statements take their condition from the caller, so they can run over the same rows, while
 * the mark goes by row keys. PushKinds checks each kind before it hands out the table, and the
 * lookups by name and the texts listing the kinds read from there.
 */
#include "push/PushKind.h"

#include <cstdlib>

#include <stdexcept>

#include "dbutil/StatementText.h"
#include "os/AsciiText.h"

namespace vestrel {

size_t BatchRows(const TPushKind& kind) {
  if (kind.Fields.rfind("top ", 0) != 0) return 0;
  // Parsing starts after "top " and stops at the next space, so "top 50 GKJL_FID,..." gives 50.
  return static_cast<size_t>(std::strtoul(kind.Fields.c_str() + 4, nullptr, 10));
}

std::string SelectionSql(const TPushKind& kind, const std::string& condition, size_t limit) {
  const size_t full = BatchRows(kind);
  // A limit can only make the batch smaller; 0, or one not below the kind's own, leaves the list
  // as it is.
  if (limit == 0 || full == 0 || limit >= full) return SelectSql(kind.Fields, kind.Join, condition, kind.Order);
  // The search starts at the number, and the space it finds is kept: a limit of 5 turns "top 20
  // P.TSK_ID,..." into "top 5 P.TSK_ID,...".
  const std::string fields = "top " + std::to_string(limit) + kind.Fields.substr(kind.Fields.find(' ', 4));
  return SelectSql(fields, kind.Join, condition, kind.Order);
}

// Fields is not used, so its "top" does not cap the count. The order is left out because SQL
// Server rejects ordering a bare count by a plain column.
std::string BacklogSql(const TPushKind& kind, const std::string& condition) {
  return SelectSql("count(*)", kind.Join, condition, "");
}

std::string BacklogAndOldestSql(const TPushKind& kind, const std::string& condition) {
  // With no rows the count is 0 and min is NULL.
  return SelectSql("count(*), min(" + kind.DateColumn + ")", kind.Join, condition, "");
}

std::string KeysSql(const TPushKind& kind, const std::string& condition) {
  std::string columns;
  for (const std::string& column : kind.SelectKeys) columns += (columns.empty() ? "" : ",") + column;
  return SelectSql(columns, kind.Join, condition, "");
}

std::string MarkSql(const TPushMark& mark, const std::vector<std::vector<TField>>& keys, TMarkParams& params) {
  return UpdateSql(mark.Table, mark.Assignment, RowsTest(mark.Keys, keys, params));
}

void CheckKindKeys(const TPushKind& kind) {
  const std::string& name = kind.Operation;
  if (kind.SelectKeys.size() != kind.KeyColumns || kind.Mark.Keys.size() != kind.KeyColumns) {
    throw std::logic_error(name + ": " + std::to_string(kind.KeyColumns) + " key columns, " +
                           std::to_string(kind.SelectKeys.size()) + " selected as keys, " +
                           std::to_string(kind.Mark.Keys.size()) + " in the mark");
  }
  std::string list = kind.Fields;
  if (list.rfind("top ", 0) == 0) list.erase(0, list.find(' ', 4) + 1);
  std::string leading;
  for (const std::string& key : kind.SelectKeys) leading += key + ",";
  // The comparison includes the comma after the last key, as in "GKJL_FID,GKJL_PNO,". A longer
  // column name with the same beginning therefore fails, and so does a list without a payload
  // column.
  if (list.compare(0, leading.size(), leading) != 0) {
    throw std::logic_error(name + ": the select list does not begin with the key columns " + leading);
  }
}

const std::vector<TPushKind>& PushKinds() {
  // Never destroyed: a push of a thread still running while the process exits may read it.
  static const std::vector<TPushKind>& kinds = *[] {
    // Built once, on the first call, even when threads race for it. A failed check throws to that
    // caller, and the next call tries again.
    auto* built = new std::vector<TPushKind>{ProductionInfoKind(), CheckReportKind(), ProductionDataKind()};
    for (const TPushKind& kind : *built) CheckKindKeys(kind);
    return built;
  }();
  return kinds;
}

// The pointer stays valid for the life of the process, since the table is neither changed nor
// destroyed.
const TPushKind* FindPushKind(const std::string& operation) {
  for (const TPushKind& candidate : PushKinds()) {
    if (SameText(candidate.Operation, operation)) return &candidate;
  }
  return nullptr;
}

bool PushKindOf(const std::string& operation, TPushKind& kind) {
  const TPushKind* found = FindPushKind(operation);
  // An unknown operation leaves the caller's kind untouched.
  if (found) kind = *found;
  return found != nullptr;
}

std::string KindInChinese(const std::string& operation) {
  const TPushKind* found = FindPushKind(operation);
  return found && !found->ChineseName.empty() ? found->ChineseName : operation;
}

std::function<bool(const std::string& kind, const std::string& rowKey)> RowsNamedBy(const std::string& asked,
                                                                                   bool allMeansEvery) {
  if (allMeansEvery && asked == "all") return [](const std::string&, const std::string&) { return true; };
  // asked is captured by copy because the returned function outlives this call.
  return [asked](const std::string& kind, const std::string& rowKey) {
    const TPushKind* found = FindPushKind(kind);
    return KeyNamesRow(found && found->FirstKeyNamesGroup, rowKey, asked);
  };
}

std::string KindList() {
  std::string list;
  for (const TPushKind& kind : PushKinds()) list += (list.empty() ? "" : ", ") + kind.Operation;
  return list;
}

std::string UnknownKindText(const std::string& name) { return "unknown kind '" + name + "' (" + KindList() + ")"; }

std::string KindMustBeText() {
  const std::vector<TPushKind>& kinds = PushKinds();
  std::string list;
  for (size_t i = 0; i < kinds.size(); ++i) {
    // The first entry is tested before the last, so a single kind would get no " or ". Three give
    // "SynProductionInfo, SynCheckData or SynProductionData".
    list += (i == 0 ? "" : i + 1 == kinds.size() ? " or " : ", ") + kinds[i].Operation;
  }
  return "kind must be " + list;
}

}  // namespace vestrel
