#include "dbutil/UlmaraDB.h"
#include "log/Logger.h"
#include "os/Clock.h"
#include "sync/PlantTables.h"
#include "sync/PlatformPush.h"
#include "sync/VestrelClass.h"

namespace vestrel {

std::string TVestrelDataModule::SynProductionData() {
  TPushSpec spec;
  spec.Operation = "SynProductionData";
  spec.FailText = "推送实时检查数据失败 ";
  spec.OkText = "推送实时检查数据成功";
  spec.KeyColumns = 1;
  spec.Selection = [] {
    const std::string condition = ProductionDataCondition(SixMonthWindowDate(CurrentClock().Now()));
    return CombinQuerySql(ProductionDataFields(), kSampleJoin, condition, kProductionDataOrder);
  };
  spec.BindSelection = [](TOdbcQuery&) {};
  spec.ComposeMark = [](TOdbcQuery& command, const std::vector<std::vector<TField>>& keys) {
    std::vector<std::string> terms;
    for (size_t i = 0; i < keys.size(); ++i) terms.push_back("TSKM_ID=:TSKM_ID" + std::to_string(i));
    command.SetSql(CombinUpdateSql("CPPressure_M with(Rowlock)", "IsUpLoad=1", OrOfTerms(terms)));
    for (size_t i = 0; i < keys.size(); ++i) command.SetParam("TSKM_ID" + std::to_string(i), keys[i][0].Text);
  };
  spec.LogSelectionError = [](const std::string& error, const std::string&) {
    LogError("!SynProductionData=" + error);
  };
  spec.LogMarkError = [](const std::string& error, const std::string&) { LogError("!SynProductionData=" + error); };
  return RunPush(*this, spec);
}

}  // namespace vestrel
