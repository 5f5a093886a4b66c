/*
 * Describes the sample kind, whose state is IsUpLoad: NULL or 0 is due, 1 is marked. Its condition
 * also requires the sample's test to be reported, so its rows follow the check-report kind's.
 */
#include "push/PlantTables.h"
#include "push/PushKind.h"

namespace vestrel {

TPushKind ProductionDataKind() {
  TPushKind push;
  push.Operation = "SynProductionData";
  push.ChineseName = "实时检查数据";
  push.FailText = "推送实时检查数据失败 ";
  push.OkText = "推送实时检查数据成功";
  push.KeyColumns = 1;
  push.Fields = ProductionDataFields();
  push.SelectKeys = {"PM.TSKM_ID"};
  push.Join = kSampleJoin;
  // No setting changes which samples are due.
  push.ConditionNow = [](const TPushSettings&, const TDateTime& now, const std::string& reportTest) {
    return ProductionDataCondition(SixMonthWindowDate(now), reportTest);
  };
  push.Order = kProductionDataOrder;
  push.Mark = {"CPPressure_M with(Rowlock)", "IsUpLoad=1", {{"TSKM_ID", "TSKM_ID"}}};
  push.DateColumn = "CollectionDate";
  push.Unmark = "IsUpLoad=0";
  push.DueTest = "Isnull(IsUpLoad,0)=0";
  return push;
}

}  // namespace vestrel
