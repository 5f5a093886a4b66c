// The plant tables as the pushes read them: the three join paths, the conditions that make a row
// due, the select lists, and the six-month window.
#pragma once

#include <string>

#include "os/DateTime.h"

namespace vestrel {

// The first day a push still reports: six calendar months before today's date, the day of the
// month kept and clamped to the target month's last day (08-31 gives the end of February), as
// "YYYY-MM-DD".
std::string SixMonthWindowDate(const TDateTime& today);

// The join paths: tests (check reports), samples, pots (production info).
extern const char kTestJoin[];
extern const char kSampleJoin[];
extern const char kPotJoin[];

// Each condition's reportTest is the kind's term of the rows' report state: the test of an
// unreported row for the rows due (the kind's DueTest), the mark's assignment for the rows reported.

// Due pot records: production number, registered project, reportTest, inside the window from
// windowDate, reportable grade; and a contract number unless regNumIsNull.
std::string ProductionInfoCondition(const std::string& windowDate, bool regNumIsNull, const std::string& reportTest);

// The production-line code: ":PRODUCTIONNUM1A" (ProductionNum1 + "_A") for a grade with an M,
// else ":PRODUCTIONNUM1"/":PRODUCTIONNUM2" for lines 1/2, else the line number as text.
std::string ProductionNumExpression();

// The select list of the production-info push: the two key columns GKJL_FID, GKJL_PNO first,
// then the payload columns RegNum .. ProductionDate. At most 50 rows.
std::string ProductionInfoFields();
// Oldest production time first, ties by pot number.
extern const char kProductionInfoOrder[];

// Due check reports: reportTest (due: released, its flag exactly 1), registered project,
// reportable grade, tested inside the window; and a contract number unless regNumIsNull.
std::string CheckReportCondition(const std::string& windowDate, bool regNumIsNull, const std::string& reportTest);
// The key column P.TSK_ID, then the payload columns RegNum .. ConclusionDescribe. At most 20.
std::string CheckReportFields();
// Oldest change first; the test's key breaks ties so that every call sees one order.
extern const char kCheckReportOrder[];

// Due samples: reportTest, of a reported test, taken inside the window.
std::string ProductionDataCondition(const std::string& windowDate, const std::string& reportTest);
// The key column PM.TSKM_ID, then the payload columns RegNum .. CurrentForce. At most 20.
std::string ProductionDataFields();
// Oldest sample first, ties by the sample's key.
extern const char kProductionDataOrder[];

}  // namespace vestrel
