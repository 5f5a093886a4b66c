#include "push/DueRows.h"

#include <stdexcept>

#include "dbutil/StatementText.h"
#include "push/RowKeys.h"

namespace vestrel {

TDueRows DueRows(const TPushKind& kind, const TPushSettings& settings, const TDateTime& now,
                 const std::vector<TParkedRow>& parked, TReportState state) {
  if (!settings.Problem.empty()) throw std::runtime_error(settings.Problem);
  const std::string reportTest = state == TReportState::Unreported ? kind.DueTest : "(" + kind.Mark.Assignment + ")";
  TDueRows rows;
  if (kind.ParamsNow) rows.Params = kind.ParamsNow(settings);
  rows.Condition = WithoutParked(kind, kind.ConditionNow(settings, now, reportTest), parked, rows.Params);
  return rows;
}

void BindDueRows(TOdbcQuery& query, const TDueRows& rows) {
  for (const auto& [marker, value] : rows.Params) query.SetParam(marker, value);
}

std::string WithoutParked(const TPushKind& kind, const std::string& condition, const std::vector<TParkedRow>& parked,
                          TMarkParams& params) {
  std::vector<std::string> terms;
  for (size_t i = 0; i < parked.size(); ++i) {
    const std::vector<TField> key = FieldsOfParked(parked[i].Fields);
    if (key.size() != kind.SelectKeys.size()) continue;  // not written by this kind's push
    std::string term;
    for (size_t k = 0; k < key.size(); ++k) {
      const std::string marker = "Parked" + std::to_string(i) + "K" + std::to_string(k);
      term = AndSql(term, KeyTest(kind.SelectKeys[k], marker, key[k], params));
    }
    terms.push_back(std::move(term));
  }
  if (terms.empty()) return condition;
  // One flat "or" of up to the bound's terms: nested two by two, as OrOfTerms does for a batch,
  // they would overflow the parser of the stand-in's database. A "case" rather than a "not":
  // a row with a NULL in a key column makes a term unknown, and "not unknown" would drop it.
  std::string anyParked;
  for (const std::string& term : terms) anyParked += (anyParked.empty() ? "(" : " or (") + term + ")";
  return AndSql(condition, "case when " + anyParked + " then 1 else 0 end=0");
}

}  // namespace vestrel
