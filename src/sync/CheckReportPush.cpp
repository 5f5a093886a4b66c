#include "config/ConfigFile.h"
#include "dbutil/UlmaraDB.h"
#include "log/Logger.h"
#include "os/Clock.h"
#include "sync/PlantTables.h"
#include "sync/PlatformPush.h"
#include "sync/VestrelClass.h"

namespace vestrel {

std::string TVestrelDataModule::SynCheckData() {
  TPushSpec spec;
  spec.Operation = "SynCheckData";
  spec.FailText = "推送检查报告失败 ";
  spec.OkText = "推送检查报告成功";
  spec.KeyColumns = 1;
  spec.Selection = [] {
    const std::string condition =
        CheckReportCondition(SixMonthWindowDate(CurrentClock().Now()), TConfigFile::GetRegNumIsNull());
    return CombinQuerySql(CheckReportFields(), kTestJoin, condition, kCheckReportOrder);
  };
  spec.BindSelection = [](TOdbcQuery&) {};
  spec.ComposeMark = [](TOdbcQuery& command, const std::vector<std::vector<TField>>& keys) {
    std::vector<std::string> terms;
    for (size_t i = 0; i < keys.size(); ++i) terms.push_back("TSK_ID=:TSK_ID" + std::to_string(i));
    command.SetSql(CombinUpdateSql("CPPressure with(Rowlock)", "TSK_ISUP=2", OrOfTerms(terms)));
    for (size_t i = 0; i < keys.size(); ++i) command.SetParam("TSK_ID" + std::to_string(i), keys[i][0].Text);
  };
  spec.LogSelectionError = [](const std::string& error, const std::string&) { LogError("!SynCheckData=" + error); };
  spec.LogMarkError = [](const std::string& error, const std::string&) { LogError("!SynCheckData=" + error); };
  return RunPush(*this, spec);
}

}  // namespace vestrel
