/*
 * Describes the push of production data as a kind, whose functions build the selection, the
 * backlog count and the mark, and runs it through RunPush.
 */
#include "dbutil/UlmaraDB.h"
#include "os/Clock.h"
#include "sync/PlantTables.h"
#include "sync/PlatformPush.h"
#include "sync/VestrelClass.h"

namespace vestrel {

TPushKind ProductionDataKind() {
  TPushKind push;
  push.Operation = "SynProductionData";
  push.FailText = "推送实时检查数据失败 ";
  push.OkText = "推送实时检查数据成功";
  push.KeyColumns = 1;
  push.Selection = [] {
    // The clock is read at each selection, so the window moves on while the program runs.
    const std::string condition = ProductionDataCondition(SixMonthWindowDate(CurrentClock().Now()));
    return CombinQuerySql(ProductionDataFields(), kSampleJoin, condition, kProductionDataOrder);
  };
  push.ComposeMark = [](TOdbcQuery& command, const std::vector<std::vector<TField>>& keys) {
    ComposeKeyMark(command, "CPPressure_M with(Rowlock)", "IsUpLoad=1", "TSKM_ID", keys);
  };
  // Shares join and condition with the selection, so both judge rows alike; a bare count needs no
  // order.
  push.Backlog = [] { return CombinQuerySql("count(*)", kSampleJoin, ProductionDataCondition(SixMonthWindowDate(CurrentClock().Now())), ""); };
  return push;
}

std::string TVestrelDataModule::SynProductionData() { return RunPush(*this, ProductionDataKind()); }

}  // namespace vestrel
