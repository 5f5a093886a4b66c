#include "sync/PlantTables.h"
#include "sync/PlatformPush.h"
#include "sync/VestrelClass.h"

namespace vestrel {

TPushKind ProductionInfoKind(const TPushSettings& settings) {
  TPushKind push;
  push.Operation = "SynProductionInfo";
  push.FailText = "推送生产信息失败";
  push.OkText = "推送生产信息成功";
  push.KeyColumns = 2;
  push.Fields = ProductionInfoFields();
  push.Join = kPotJoin;
  push.Condition = ProductionInfoCondition(settings.WindowDate, settings.RegNumIsNull);
  push.Order = kProductionInfoOrder;
  push.Params = {{"ProductionNum1", settings.ProductionNum1},
                 {"ProductionNum1A", settings.ProductionNum1 + "_A"},
                 {"ProductionNum2", settings.ProductionNum2}};
  push.Mark = {"ciGongKongJL", "GKJL_ISVESTRELUP=1", {{"GKJL_FID", "FID"}, {"GKJL_PNO", "PNO"}}};
  push.ErrorLinesNameStatement = true;
  return push;
}

std::string TVestrelDataModule::SynProductionInfo() { return RunPush(*this, ProductionInfoKind()); }

}  // namespace vestrel
