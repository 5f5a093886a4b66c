#include <gtest/gtest.h>

#include "dbutil/OdbcQuery.h"
#include "dbutil/SqliteDialect.h"
#include "support/FakeTransport.h"
#include "support/PlantRows.h"
#include "push/DueRows.h"
#include "push/RunPush.h"
#include "sync/PlatformSession.h"
#include "push/PlantTables.h"

namespace vestrel {
namespace {

TEST(SixMonthWindow, CalendarMonthsWithTheDayClamped) {
  const struct {
    TDateTime today;
    const char* window;
  } cases[] = {
      {{2024, 8, 31, 10, 0, 0, 0}, "2024-02-29"},
      {{2023, 8, 31, 0, 0, 0, 0}, "2023-02-28"},
      {{2024, 3, 5, 23, 59, 59, 0}, "2023-09-05"},
      {{2024, 12, 31, 0, 0, 0, 0}, "2024-06-30"},
      {{2024, 6, 30, 0, 0, 0, 0}, "2023-12-30"},
      {{2024, 1, 1, 0, 0, 0, 0}, "2023-07-01"},
  };
  for (const auto& c : cases) EXPECT_EQ(SixMonthWindowDate(c.today), c.window) << FormatDate(c.today);
}

// The due-row conditions as the pushes compose them: the condition texts with the window date put
// in and "%%" turned into "%", extended by the contract-number test unless RegNumIsNull.
TEST(PlantConditions, TheTextsThePushesCompose) {
  const std::string info =
      "isNull(生产编号,'')<>'' and isnull(GCKH.IsVestrel,0)=1 and Isnull(GKJL_ISVESTRELUP,0)=0 and "
      "CONVERT(varchar(10),GKJL_生产时间,23)>='2026-06-15' and (GKSC.规格标号 like 'M5%' or GKSC.规格标号 like "
      "'M7.5%' or GKSC.规格标号 like 'M10%' or GKSC.规格标号 like 'M15%' or GKSC.规格标号 like 'M20%' or "
      "GKSC.规格标号 like 'M25%' or GKSC.规格标号 like 'M30%' or GKSC.规格标号 like 'C%')";
  EXPECT_EQ(ProductionInfoCondition("2026-06-15", true, "Isnull(GKJL_ISVESTRELUP,0)=0"), info);
  EXPECT_EQ(ProductionInfoCondition("2026-06-15", false, "Isnull(GKJL_ISVESTRELUP,0)=0"), "(" + info + ") and (GCKH.GCKH_合同号<>'' )");
  const std::string check =
      "isnull(Tsk_ISUP,0)=1 and  Isnull(GCKH.IsVestrel,0)=1 and (TSK_GGBH like 'M5%' or TSK_GGBH like 'M7.5%' or "
      "TSK_GGBH like 'M10%' or TSK_GGBH like 'M15%' or TSK_GGBH like 'M20%' or TSK_GGBH like 'M25%' or TSK_GGBH "
      "like 'M30%' or TSK_GGBH like 'C%') and CONVERT(varchar(10),TSK_CXRQ,23)>='2026-06-15'";
  EXPECT_EQ(CheckReportCondition("2026-06-15", true, "isnull(Tsk_ISUP,0)=1"), check);
  EXPECT_EQ(CheckReportCondition("2026-06-15", false, "isnull(Tsk_ISUP,0)=1"), "(" + check + ") and (GCKH_合同号<>'' )");
  EXPECT_EQ(ProductionDataCondition("2026-06-15", "Isnull(IsUpLoad,0)=0"),
            "Isnull(IsUpLoad,0)=0 and PM.TSK_ID in (SELECT Tsk_ID FROM CPPressure with(Nolock) WHERE TSK_ISUP=2) and "
            "CONVERT(varchar(10),CollectionDate,23)>='2026-06-15'");
}

// The line code: no string concatenation in SQL, so SQL Server and the stand-in run the same text.
TEST(PlantConditions, ProductionNumExpressionRunsUnchangedOnTheStandIn) {
  const std::string expression =
      "case when GKSC.规格标号 like '%M%' then :ProductionNum1A when GKSC.UNIT=1 then :ProductionNum1 "
      "when GKSC.UNIT=2 then :ProductionNum2 else CAST(GKSC.UNIT AS varchar(10)) end ProductionNum,";
  EXPECT_EQ(ProductionNumExpression(), expression);
  EXPECT_EQ(AdaptForSqlite("SELECT " + expression + "1 FROM t").Text, "SELECT " + expression + "1 FROM t");
}

}  // namespace
}  // namespace vestrel

namespace vestrel {
namespace {

// Each push must walk only its due rows, in its order, on the stand-in: the query plans of its
// selection and of its backlog count drive from the kind's partial index on the flag test, and
// the selection needs no sort. A changed condition that loses the index fails here, before a
// plant's pushes grow slower with every row reported.
TEST(PlantConditions, EverySelectionWalksItsDueIndex) {
  TPlatformSession session(test::State(), std::make_shared<test::TFakeTransport>());
  test::ReadyForOperations(session);
  session.PlantDb.Open();
  const struct {
    TPushKind Kind;
    const char* Index;
  } kinds[] = {{ProductionInfoKind(), "IX_ciGongKongJL_Due"},
               {CheckReportKind(), "IX_CPPressure_Released"},
               {ProductionDataKind(), "IX_CPPressure_M_Due"}};
  for (const auto& k : kinds) {
    for (const bool selection : {true, false}) {
      TOdbcQuery plan(session.PlantDb.Odbc());
      const TDueRows due = DueRows(k.Kind, ReadPushSettings(test::State().Config()), test::TestClock().Now(), {});
      plan.SetSql("EXPLAIN QUERY PLAN " + (selection ? SelectionSql(k.Kind, due.Condition) : BacklogSql(k.Kind, due.Condition)));
      BindDueRows(plan, due);
      plan.Open();
      std::string steps;
      for (; !plan.Eof(); plan.Next()) steps += plan.Fields().back().Text + "\n";
      SCOPED_TRACE(k.Kind.Operation + (selection ? " selection" : " backlog") + ":\n" + steps);
      EXPECT_NE(steps.find(std::string("USING INDEX ") + k.Index), std::string::npos);
      if (selection) {
        EXPECT_EQ(steps.find("TEMP B-TREE"), std::string::npos);
      }
      // The samples' reported tests are looked up one by one, never listed whole.
      EXPECT_EQ(steps.find("LIST SUBQUERY"), std::string::npos);
      EXPECT_EQ(steps.find("SCAN CPPRESSURE"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace vestrel
