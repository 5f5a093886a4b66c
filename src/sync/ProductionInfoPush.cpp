/*
 * Describes the push of production information as data and runs it through RunPush; clock and
 * settings are read by functions when a push needs them, not when the kind is built.
 */
#include "config/ConfigFile.h"
#include "os/Clock.h"
#include "sync/PlantTables.h"
#include "sync/PlatformPush.h"
#include "sync/PlatformSession.h"

namespace vestrel {

TPushKind ProductionInfoKind() {
  TPushKind push;
  push.Operation = "SynProductionInfo";
  push.FailText = "推送生产信息失败";
  push.OkText = "推送生产信息成功";
  // Must agree with the two columns in SelectKeys and in the mark's keys, in the same order.
  push.KeyColumns = 2;
  push.Fields = ProductionInfoFields();
  push.SelectKeys = {"GKJL_FID", "GKJL_PNO"};
  push.Join = kPotJoin;
  push.ConditionNow = [](TConfigFile& config, const TDateTime& now) {
    return ProductionInfoCondition(SixMonthWindowDate(now), config.GetRegNumIsNull());
  };
  push.Order = kProductionInfoOrder;
  push.ParamsNow = [](TConfigFile& config) {
    const std::string line1 = config.GetProductionNum1();
    // A first setting of "3" binds "3" and "3_A"; the second line has no such variant.
    return TMarkParams{{"ProductionNum1", line1},
                       {"ProductionNum1A", line1 + "_A"},
                       {"ProductionNum2", config.GetProductionNum2()}};
  };
  push.Mark = {"ciGongKongJL", "GKJL_ISVESTRELUP=1", {{"GKJL_FID", "FID"}, {"GKJL_PNO", "PNO"}}};
  push.DateColumn = "GKJL_生产时间";
  push.Unmark = "GKJL_ISVESTRELUP=0";
  // Isnull makes a row whose flag was never set count as unreported, like one holding 0.
  push.DueTest = "Isnull(GKJL_ISVESTRELUP,0)=0";
  push.ErrorLinesNameStatement = true;
  return push;
}

std::string TPlatformSession::SynProductionInfo() { return RunPush(*this, ProductionInfoKind()); }

}  // namespace vestrel
