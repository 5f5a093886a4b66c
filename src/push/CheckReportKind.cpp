/*
 * Describes the check-report kind: what finds its rows and what marks or releases them. TSK_ISUP
 * holds the state, 1 while due and 2 once marked, so the mark itself takes a row out of the next
 * selection.
 */
#include "push/PlantTables.h"
#include "push/PushKind.h"

namespace vestrel {

TPushKind CheckReportKind() {
  TPushKind push;
  push.Operation = "SynCheckData";
  push.ChineseName = "检查报告";
  push.FailText = "推送检查报告失败 ";
  push.OkText = "推送检查报告成功";
  push.KeyColumns = 1;
  push.Fields = CheckReportFields();
  push.SelectKeys = {"P.TSK_ID"};
  push.Join = kTestJoin;
  // The window is worked out from now at each call, since PushKinds builds the kind once.
  push.ConditionNow = [](const TPushSettings& settings, const TDateTime& now, const std::string& reportTest) {
    return CheckReportCondition(SixMonthWindowDate(now), settings.RegNumIsNull, reportTest);
  };
  push.Order = kCheckReportOrder;
  push.Mark = {"CPPressure with(Rowlock)", "TSK_ISUP=2", {{"TSK_ID", "TSK_ID"}}};
  push.DateColumn = "TSK_CXRQ";
  push.Unmark = "TSK_ISUP=1";  // released, as before it was reported
  push.DueTest = "isnull(Tsk_ISUP,0)=1";
  return push;
}

}  // namespace vestrel
