// Login, contract download and the three pushes drained end to end: the real HTTP transport to the
// platform stand-in on loopback, and a SQLite plant database through ODBC.
#include <gtest/gtest.h>

#include "PlatformSim.h"
#include "config/ProfileFile.h"
#include "dbutil/DatabaseConfig.h"
#include "support/PlantRows.h"
#include "platform/HttpTransport.h"
#include "push/RunPush.h"
#include "sync/PlatformSession.h"

namespace vestrel {
namespace {

using TLines = std::vector<std::string>;

// Turns minutes since 2026-09-01 00:00 into fixed-width text, so text order is time order:
// At(1000) is "2026-09-01 16:40:00". The month is fixed, so minute must stay within 0 to 43199 (30
// days).
std::string At(int minute) {
  char text[64];
  std::snprintf(text, sizeof text, "2026-09-%02d %02d:%02d:00", 1 + minute / 1440, minute / 60 % 24, minute % 60);
  return text;
}

// The steps build on each other and cannot be reordered: the login gives the token, the download
// registers the project so that its pots become due, and the accepted reports make their samples
// due.
TEST(SyncEndToEnd, DownloadThenDrainEveryPushThroughFailures) {
  test::TestClock().Set(TDateTime{2026, 12, 15, 10, 0, 0, 0});
  const auto cfg = test::TestFolder() / "VestrelAutoService.cfg";
  WriteProfileValue(cfg, "Service", "loginId", "plant01");
  WriteProfileValue(cfg, "Service", "passWord", "secret");
  WriteProfileValue(cfg, "Database", "Driver", "SQLite3");
  WriteProfileValue(cfg, "Database", "DbName", "plant.db");
  test::PlantDbPath();

  // The plant knows the project but has not registered it yet: the download does.
  auto db = test::OpenPlantDb();
  test::TPlantRows rows(*db);
  rows.Project("{P1}", "滨江花园", "城建公司", TParamValue(), 0LL);
  rows.Task("{T1}", "{P1}");
  // The order is not given {P1}. It has the project's name and construction unit in common with
  // it, as does the contract below, so change these texts together.
  rows.Order("{O1}", "滨江花园", "城建公司", "C30", 1, "SC-1");
  for (int i = 0; i < 120; ++i) rows.Pot("{O1}", i + 1, At(i));
  for (int i = 0; i < 45; ++i) {
    // Counting from 100 keeps the ids at three digits, {K100} to {K144}, so they sort alike as
    // text and as numbers.
    const std::string test = "{K" + std::to_string(100 + i) + "}";
    rows.Test(test, "{T1}", 1LL, "C30", At(i), At(1000 + i));
    rows.Sample(test + "-1", test, 1, At(i));
    rows.Sample(test + "-2", test, 2, At(i));
  }

  sim::TSimOptions options;
  // Port 0 has the system pick a free port, so Port() is read only after Start().
  options.Port = 0;
  options.Accounts = {{"plant01", "secret"}};
  options.Contracts = *ParseJson(R"([{"RegNum":"HT-2026-01","TurningOverDate":"2026-01-05","QualityProjectInfoList":)"
                                 R"([{"ProjectName":"滨江花园","ProjectCode":"XM-01","ProjectAddress":"滨江路",)"
                                 R"("ConstructionUnit":"城建公司"}]}])");
  sim::TPlatformSim platform(options);
  platform.Start();
  TPlatformSession session(test::State(), std::make_shared<THttpTransport>("127.0.0.1", platform.Port(), test::State().PlatformCalls()));
  DoDatabaseConfig(session.PlantDb, test::State().Config());

  EXPECT_EQ(RunPush(session.PushContext(), ProductionInfoKind()), "");  // refused before any login
  session.GetToken("plant01", "secret");
  ASSERT_TRUE(test::State().Login().Reachable());
  EXPECT_EQ(RunPush(session.PushContext(), ProductionInfoKind()), "");  // the project is not registered yet: nothing due
  session.GetContractList("", "");
  const TLines project = rows.Column("SELECT GCKH_ID || GCKH_MTM || GCKH_合同号 || IsVestrel FROM cpGongChengKH");
  // One row, its columns run together: id, time, contract number HT-2026-01, then IsVestrel 1.
  EXPECT_EQ(project, TLines{"{P1}2024-01-01 08:00:00HT-2026-011"});
  // An hour later, a row stamped with the current time would differ from the first result, and an
  // inserted duplicate would add a second line.
  test::TestClock().Set(TDateTime{2026, 12, 15, 11, 0, 0, 0});
  session.GetContractList("", "");  // again: updated in place
  EXPECT_EQ(rows.Column("SELECT GCKH_ID || GCKH_MTM || GCKH_合同号 || IsVestrel FROM cpGongChengKH"), project);

  // Pushes until an empty answer and returns how many rows the platform gained per call. An empty
  // answer can also mean a refusal or a failure, so the sizes are what show that everything was
  // sent.
  auto drain = [&](const char* op, const TPushKind& kind) {
    std::vector<size_t> batches;
    // The cap ends the loop if rows are never marked and keep being sent.
    for (int call = 0; call < 20; ++call) {
      const size_t before = platform.Rows(op).size();
      const std::string answer = RunPush(session.PushContext(), kind);
      if (answer.empty()) break;
      batches.push_back(platform.Rows(op).size() - before);
    }
    return batches;
  };
  EXPECT_EQ(drain("SynProductionInfo", ProductionInfoKind()), (std::vector<size_t>{50, 50, 20}));
  const auto pots = platform.Rows("SynProductionInfo");
  for (size_t i = 0; i < pots.size(); ++i) {
    ASSERT_EQ(MemberText(*pots[i].Find("DiskNumber")), std::to_string(i + 1));  // production-time order
  }
  EXPECT_EQ(MemberText(*pots[0].Find("RegNum")), "HT-2026-01");

  // Samples are not due before their tests' reports are accepted.
  EXPECT_EQ(RunPush(session.PushContext(), ProductionDataKind()), "");
  EXPECT_NE(RunPush(session.PushContext(), CheckReportKind()), "");
  platform.ExpireTokens();  // the next report is refused and the token cleared
  // The doubled backslashes search for the literal JSON escapes in the answer, not for the
  // characters they stand for.
  EXPECT_NE(RunPush(session.PushContext(), CheckReportKind()).find("\\u7528\\u6237\\u672A\\u767B\\u5F55"), std::string::npos);
  EXPECT_EQ(test::State().Login().Token(), "");
  platform.Misbehave("SynCheckData", sim::TSimMode::Http500);
  EXPECT_EQ(RunPush(session.PushContext(), CheckReportKind()), "");  // logs in again first; the platform fails
  // Only the first batch is marked; the refused and the failed one left their rows due. That
  // leaves 45 - 20 = 25 reports, sent as 20 and 5.
  EXPECT_EQ(rows.Column("SELECT count(*) FROM CPPressure WHERE TSK_ISUP=2"), TLines{"20"});
  EXPECT_EQ(drain("SynCheckData", CheckReportKind()), (std::vector<size_t>{20, 5}));
  const auto reports = platform.Rows("SynCheckData");
  // Exactly 45 also shows that no report was recorded twice after the failures.
  ASSERT_EQ(reports.size(), 45u);
  for (size_t i = 0; i < reports.size(); ++i) {
    ASSERT_EQ(MemberText(*reports[i].Find("TestBlockNum")), "BH-{K" + std::to_string(100 + i) + "}");
  }

  platform.Misbehave("SynProductionData", sim::TSimMode::Garbage);
  EXPECT_EQ(RunPush(session.PushContext(), ProductionDataKind()), "");
  platform.Misbehave("SynProductionData", sim::TSimMode::Reset);
  // A broken connection throws, whereas the HTTP 500 and the garbage reply above came back as an
  // empty answer.
  EXPECT_THROW(RunPush(session.PushContext(), ProductionDataKind()), ETransportError);
  EXPECT_EQ(rows.Column("SELECT count(*) FROM CPPressure_M WHERE IsUpLoad=1"), TLines{"0"});
  // 45 tests with two samples each make 90 rows: four batches of 20 and one of 10.
  EXPECT_EQ(drain("SynProductionData", ProductionDataKind()),
            (std::vector<size_t>{20, 20, 20, 20, 10}));
  // ifnull counts a mark that was never set (NULL) as not uploaded; a plain comparison with 0
  // would miss it.
  EXPECT_EQ(rows.Column("SELECT count(*) FROM CPPressure_M WHERE ifnull(IsUpLoad,0)=0"), TLines{"0"});
  EXPECT_EQ(rows.Column("SELECT count(*) FROM ciGongKongJL WHERE ifnull(GKJL_ISVESTRELUP,0)=0"), TLines{"0"});
  platform.Stop();
}

}  // namespace
}  // namespace vestrel
