// The one definition of a kind's rows by their report state, which the push's selection, the
// backlog count and a resend's look at the rows already reported all read: the kind's condition on
// the day, the parked rows left out, and the values of its markers.
#pragma once

#include <string>
#include <vector>

#include "dbutil/OdbcQuery.h"
#include "log/ParkedRows.h"
#include "os/DateTime.h"
#include "push/PushKind.h"
#include "push/PushSettings.h"

namespace vestrel {

// Which rows: those a push sends (not reported yet), or those already reported (the mark's
// assignment in place of the kind's test of an unreported row), which a resend makes due again.
enum class TReportState { Unreported, Reported };

// The kind's rows in that state on the day now under settings, the given parked rows left out:
// the condition, and the values of its markers (the kind's and the parked rows'). Throws
// std::runtime_error with the settings' Problem when they could not be read.
struct TDueRows {
  std::string Condition;
  TMarkParams Params;
};
TDueRows DueRows(const TPushKind& kind, const TPushSettings& settings, const TDateTime& now,
                 const std::vector<TParkedRow>& parked, TReportState state = TReportState::Unreported);

// Binds the values of rows' markers on query.
void BindDueRows(TOdbcQuery& query, const TDueRows& rows);

// The condition with the parked rows left out ("(condition) and (case when (k=:Parked0K0) or
// (...) then 1 else 0 end=0)" by the kind's SelectKeys); their values are added to params. The
// condition itself when none is parked.
std::string WithoutParked(const TPushKind& kind, const std::string& condition, const std::vector<TParkedRow>& parked,
                          TMarkParams& params);

}  // namespace vestrel
