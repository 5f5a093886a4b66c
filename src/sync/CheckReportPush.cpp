/*
 * Describes the check report push as data, from columns and conditions to marking and messages,
 * and hands that description to RunPush, which works on the session.
 */
#include "config/ConfigFile.h"
#include "os/Clock.h"
#include "sync/PlantTables.h"
#include "sync/PlatformPush.h"
#include "sync/PlatformSession.h"

namespace vestrel {

TPushKind CheckReportKind() {
  TPushKind push;
  push.Operation = "SynCheckData";
  push.FailText = "推送检查报告失败 ";
  push.OkText = "推送检查报告成功";
  push.KeyColumns = 1;
  push.Fields = CheckReportFields();
  push.SelectKeys = {"P.TSK_ID"};
  push.Join = kTestJoin;
  // Built from the time passed in, so the six-month window moves with the clock.
  push.ConditionNow = [](TConfigFile& config, const TDateTime& now) {
    return CheckReportCondition(SixMonthWindowDate(now), config.GetRegNumIsNull());
  };
  push.Order = kCheckReportOrder;
  push.Mark = {"CPPressure with(Rowlock)", "TSK_ISUP=2", {{"TSK_ID", "TSK_ID"}}};
  push.DateColumn = "TSK_CXRQ";
  push.Unmark = "TSK_ISUP=1";  // released, as before it was reported
  // Null counts as 0, so only 1 is due; marking with 2 ends that, unmarking restores it.
  push.DueTest = "isnull(Tsk_ISUP,0)=1";
  return push;
}

std::string TPlatformSession::SynCheckData() { return RunPush(*this, CheckReportKind()); }

}  // namespace vestrel
