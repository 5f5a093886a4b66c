#include "config/ConfigFile.h"
#include "dbutil/UlmaraDB.h"
#include "log/Logger.h"
#include "os/Clock.h"
#include "sync/PlantTables.h"
#include "sync/PlatformPush.h"
#include "sync/VestrelClass.h"

namespace vestrel {

TPushKind ProductionInfoKind() {
  TPushKind push;
  push.Operation = "SynProductionInfo";
  push.FailText = "推送生产信息失败";
  push.OkText = "推送生产信息成功";
  push.KeyColumns = 2;
  push.Selection = [] {
    const std::string condition =
        ProductionInfoCondition(SixMonthWindowDate(CurrentClock().Now()), TConfigFile::GetRegNumIsNull());
    return CombinQuerySql(ProductionInfoFields(), kPotJoin, condition, kProductionInfoOrder);
  };
  push.BindSelection = [](TOdbcQuery& query) {
    const std::string line1 = TConfigFile::GetProductionNum1();
    query.SetParam("ProductionNum1", line1);
    query.SetParam("ProductionNum1A", line1 + "_A");
    query.SetParam("ProductionNum2", TConfigFile::GetProductionNum2());
  };
  push.ComposeMark = [](TOdbcQuery& command, const std::vector<std::vector<TField>>& keys) {
    TMarkParams params;
    std::vector<std::string> terms;
    for (size_t i = 0; i < keys.size(); ++i) {
      terms.push_back(CombinAndSql(KeyTest("GKJL_FID", "FID" + std::to_string(i), keys[i][0], params),
                                   KeyTest("GKJL_PNO", "PNO" + std::to_string(i), keys[i][1], params)));
    }
    SetMark(command, CombinUpdateSql("ciGongKongJL", "GKJL_ISVESTRELUP=1", OrOfTerms(terms)), params);
  };
  push.LogSelectionError = [](const std::string& error, const std::string& selection) {
    LogError("!" + error + "=" + selection);
  };
  push.LogMarkError = [](const std::string& error, const std::string& mark) { LogError("!" + error + "=" + mark); };
  push.Backlog = [] { return CombinQuerySql("count(*)", kPotJoin, ProductionInfoCondition(SixMonthWindowDate(CurrentClock().Now()), TConfigFile::GetRegNumIsNull()), ""); };
  return push;
}

std::string TVestrelDataModule::SynProductionInfo() { return RunPush(*this, ProductionInfoKind()); }

}  // namespace vestrel
