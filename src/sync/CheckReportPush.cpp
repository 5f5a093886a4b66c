#include "config/ConfigFile.h"
#include "dbutil/UlmaraDB.h"
#include "os/Clock.h"
#include "sync/PlantTables.h"
#include "sync/PlatformPush.h"
#include "sync/VestrelClass.h"

namespace vestrel {

TPushKind CheckReportKind() {
  TPushKind push;
  push.Operation = "SynCheckData";
  push.FailText = "推送检查报告失败 ";
  push.OkText = "推送检查报告成功";
  push.KeyColumns = 1;
  push.Selection = [] {
    const std::string condition =
        CheckReportCondition(SixMonthWindowDate(CurrentClock().Now()), TConfigFile::GetRegNumIsNull());
    return CombinQuerySql(CheckReportFields(), kTestJoin, condition, kCheckReportOrder);
  };
  push.ComposeMark = [](TOdbcQuery& command, const std::vector<std::vector<TField>>& keys) {
    ComposeKeyMark(command, "CPPressure with(Rowlock)", "TSK_ISUP=2", "TSK_ID", keys);
  };
  push.Backlog = [] { return CombinQuerySql("count(*)", kTestJoin, CheckReportCondition(SixMonthWindowDate(CurrentClock().Now()), TConfigFile::GetRegNumIsNull()), ""); };
  return push;
}

std::string TVestrelDataModule::SynCheckData() { return RunPush(*this, CheckReportKind()); }

}  // namespace vestrel
