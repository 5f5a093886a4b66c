/*
 * Describes the pot-record kind, whose select list carries markers. ConditionNow picks the rows
 * and ParamsNow supplies the values for the markers in Fields, both from the settings passed at
 * the call.
 */
#include "push/PlantTables.h"
#include "push/PushKind.h"

namespace vestrel {

TPushKind ProductionInfoKind() {
  TPushKind push;
  push.Operation = "SynProductionInfo";
  push.ChineseName = "生产信息（盘记录）";
  push.FailText = "推送生产信息失败";
  push.OkText = "推送生产信息成功";
  // Pots of one order share GKJL_FID, so GKJL_PNO is needed to tell them apart.
  push.KeyColumns = 2;
  push.FirstKeyNamesGroup = true;  // an order's GKJL_FID names all its pots
  push.Fields = ProductionInfoFields();
  push.SelectKeys = {"GKJL_FID", "GKJL_PNO"};
  push.Join = kPotJoin;
  push.ConditionNow = [](const TPushSettings& settings, const TDateTime& now, const std::string& reportTest) {
    return ProductionInfoCondition(SixMonthWindowDate(now), settings.RegNumIsNull, reportTest);
  };
  push.Order = kProductionInfoOrder;
  // The names must match the markers in ProductionNumExpression. A ProductionNum1 of "L1" gives
  // "L1_A" for ProductionNum1A.
  push.ParamsNow = [](const TPushSettings& settings) {
    return TMarkParams{{"ProductionNum1", settings.ProductionNum1},
                       {"ProductionNum1A", settings.ProductionNum1 + "_A"},
                       {"ProductionNum2", settings.ProductionNum2}};
  };
  push.Mark = {"ciGongKongJL", "GKJL_ISVESTRELUP=1", {{"GKJL_FID", "FID"}, {"GKJL_PNO", "PNO"}}};
  push.DateColumn = "GKJL_生产时间";
  push.Unmark = "GKJL_ISVESTRELUP=0";
  push.DueTest = "Isnull(GKJL_ISVESTRELUP,0)=0";
  push.ErrorLinesNameStatement = true;
  return push;
}

}  // namespace vestrel
