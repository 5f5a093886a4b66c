// The contract download: projects written in place, the null rule, failures per project and of the
// whole download.
#include <gtest/gtest.h>

#include "config/ProfileFile.h"
#include "support/FakeTransport.h"
#include "support/PlantRows.h"
#include "sync/PlatformSession.h"

namespace vestrel {
namespace {

using TLines = std::vector<std::string>;

// Four contracts, each testing a different rule. HT-001 has two projects, one of them with a null
// address and a unit that merely starts with the letters "null". The second has a null number, an
// empty date and a null project name, HT-003 has a date with slashes, and HT-004 has an empty
// project list. The "total" of 2 does not match the four rows, yet projects from the first two
// contracts are still written.
const std::string kContracts = R"({"Result":0,"Msg":"","total":2,"rows":[)"
    R"({"RegNum":"HT-001","TurningOverDate":"2021-03-05","Giving":"x","QualityProjectInfoList":[)"
    R"({"ProjectName":"一号楼","ProjectCode":"XM-1","ProjectAddress":"经开区1号路","ConstructionUnit":"城建公司","BuildUnit":"b"},)"
    R"({"ProjectName":"二号楼","ProjectCode":"XM-2","ProjectAddress":null,"ConstructionUnit":"nullable co"}]},)"
    R"({"RegNum":null,"TurningOverDate":"","QualityProjectInfoList":[)"
    R"({"ProjectName":null,"ProjectCode":"XM-3","ProjectAddress":"a","ConstructionUnit":"u"}]},)"
    R"({"RegNum":"HT-003","TurningOverDate":"2021/03/05","QualityProjectInfoList":[)"
    R"({"ProjectName":"四号楼","ProjectCode":"XM-4","ProjectAddress":"a","ConstructionUnit":"u"}]},)"
    R"({"RegNum":"HT-004","TurningOverDate":"2021-03-05","QualityProjectInfoList":[]}]})";

// Member order matters here: rows is built from *db and session from transport, so each must be
// declared after the one it uses. SetUp runs once all four exist.
class ContractDownload : public testing::Test {
 protected:
  void SetUp() override {
    test::ReadyForOperations(session);
  }
  // Gives one string per stored project, ordered by project code so that comparisons are stable.
  // Only the address goes through ifnull, which tells a stored NULL from an empty string; a NULL
  // in another joined column would turn the whole concatenation into NULL. The columns from
  // GCKH_运输距离 to IsVestrel are joined without separators and are checked as one run, "00100民建1".
  // The key is checked by length only: 38 is a GUID of 36 characters plus its two braces.
  TLines Projects() {
    return rows.Column(
        "SELECT GCKH_编号 || '|' || GCKH_工程名称 || '|' || GCKH_施工单位 || '|' || ifnull(GCKH_施工地点,'NULL') || '|' || "
        "GCKH_合同号 || '|' || GCKH_建档日期 || '|' || GCKH_MTM || '|' || GCKH_运输距离 || GCKH_合同单位 || GCKH_工程状态 || "
        "GCKH_要求资料 || GCKH_DEL || GCKH_FROM || GCKH_工程类型 || GCKH_备注 || IsVestrel || '|' || length(GCKH_ID) "
        "FROM cpGongChengKH ORDER BY GCKH_编号");
  }
  std::unique_ptr<TOdbcConnection> db = test::OpenPlantDb();
  test::TPlantRows rows{*db};
  std::shared_ptr<test::TFakeTransport> transport = std::make_shared<test::TFakeTransport>();
  TPlatformSession session{test::State(), transport};
};

// Runs the same download twice against one database: the first run must insert, the second must
// find the rows again and change only what the platform changed.
TEST_F(ContractDownload, WritesEveryProjectAndUpdatesThemInPlaceTheSecondTime) {
  transport->Wrapped(kContracts);
  test::TLogWatch log;
  const std::string result = session.GetContractList("2021-01-01 00:00:00", "");
  // rfind with position 0 can match only at the start, so this is a prefix test: the text of the
  // answer comes back to the caller with its members in their order.
  EXPECT_EQ(result.rfind(R"({"Result":0,"Msg":"","total":2,"rows":[{"RegNum":"HT-001")", 0), 0u);
  const auto sent = transport->Sent();
  // Fatal, because the next lines index sent[0].
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Operation, "GETContractList");
  EXPECT_EQ(sent[0].Query, (std::vector<std::pair<std::string, std::string>>{
                               {"token", "T"}, {"startDate", "2021-01-01 00:00:00"}, {"endDate", ""}}));
  const TLines first = Projects();
  // The null rule, by example: the null address of XM-2 is stored as an empty string, not as NULL,
  // and its unit "nullable co" becomes empty too, while the null name of XM-3 is stored as the
  // text "null". Its null contract number becomes empty and its empty date 1900-01-01. XM-4 is
  // absent because its date does not parse.
  EXPECT_EQ(first, (TLines{
                       "XM-1|一号楼|城建公司|经开区1号路|HT-001|2021-03-05 00:00:00|2026-12-15 10:00:00|00100民建1|38",
                       "XM-2|二号楼|||HT-001|2021-03-05 00:00:00|2026-12-15 10:00:00|00100民建1|38",
                       "XM-3|null|u|a||1900-01-01|2026-12-15 10:00:00|00100民建1|38",
                   }));
  const TLines lines = log.Lines();
  // One line for the answer, one for the single project that failed and one for the end: a bad
  // date costs its own project, not the rest of the download.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "INFO GetContractList OK");
  // Only the start of the line is compared, up to the first columns of the INSERT; the actual line
  // is printed if it differs.
  EXPECT_EQ(lines[1].rfind("INFO !'2021/03/05' is not a valid date and time=if not exists(SELECT 1 FROM cpGongChengKH "
                           "WHERE GCKH_ID=:GCKH_ID OR (GCKH_工程名称=:GCKH_工程名称 AND GCKH_施工单位=:GCKH_施工单位)) "
                           "INSERT INTO cpGongChengKH (GCKH_ID, GCKH_MTM,",
                           0),
            0u)
      << lines[1];
  EXPECT_EQ(lines[2], "INFO GetContractList End");

  // Again, a day later, with a changed address: keys, creation times and filing dates stay.
  const TLines keys = rows.Column("SELECT GCKH_ID FROM cpGongChengKH ORDER BY GCKH_编号");
  test::TestClock().Set(TDateTime{2026, 12, 16, 9, 0, 0, 0});
  std::string again = kContracts;
  // Changes the first match only, which is the address of XM-1. If the text were missing from
  // kContracts, find would give npos and replace would throw, so the test cannot go on with an
  // unchanged answer.
  again.replace(again.find("经开区1号路"), std::string("经开区1号路").size(), "高新区");
  transport->Wrapped(again);
  session.GetContractList("", "");
  EXPECT_EQ(rows.Column("SELECT GCKH_ID FROM cpGongChengKH ORDER BY GCKH_编号"), keys);
  // Starting from the first result and altering a single row means that an added, lost or
  // otherwise changed project fails the comparison.
  TLines expected = first;
  expected[0] = "XM-1|一号楼|城建公司|高新区|HT-001|2021-03-05 00:00:00|2026-12-15 10:00:00|00100民建1|38";
  EXPECT_EQ(Projects(), expected);
}

// The stored row has another contract number and key but the same name and unit, so it must be
// updated instead of joined by a second one. The single expected line proves both: the old key
// stays, while contract number and project code are taken over. The "total" arrives here as a
// string.
TEST_F(ContractDownload, AProjectFoundByNameAndUnitKeepsItsKey) {
  rows.Project("{OLD-KEY}", "一号楼", "城建公司", std::string("HT-OLD"), 0LL);
  transport->Wrapped(R"({"Result":0,"Msg":"","total":"1","rows":[{"RegNum":"HT-NEW","TurningOverDate":"",)"
                     R"("QualityProjectInfoList":[{"ProjectName":"一号楼","ProjectCode":"XM-9","ProjectAddress":"a",)"
                     R"("ConstructionUnit":"城建公司"}]}]})");
  session.GetContractList("", "");
  EXPECT_EQ(rows.Column("SELECT GCKH_ID || '|' || GCKH_合同号 || '|' || GCKH_编号 || '|' || IsVestrel FROM cpGongChengKH"),
            TLines{"{OLD-KEY}|HT-NEW|XM-9|1"});
}

TEST_F(ContractDownload, OutcomesThatWriteNothing) {
  // Log is compared with the last line only when it is not empty; an empty one demands that
  // nothing was logged at all.
  struct TCase {
    std::function<void(test::TFakeTransport&)> Script;
    const char* Result;
    const char* Log;  // "" for none
    bool ReachableAfter;
  };
  const TCase cases[] = {
      {[](auto& t) { t.Wrapped(R"({"Result":1,"Msg":"token invalid"})"); }, R"({"Result":1,"Msg":"token invalid"})", "",
       true},
      {[](auto& t) { t.Wrapped(R"({"Result":0,"Msg":"","total":0,"rows":[]})"); },
       R"({"Result":0,"Msg":"","total":0,"rows":[]})", "", true},
      {[](auto& t) { t.Answer(500, "oops"); }, "", "", true},
      {[](auto& t) { t.Wrapped(R"({"Result":0,"Msg":"","total":1})"); }, R"({"Result":0,"Msg":"","total":1})",
       R"(ERROR !GetContractList=Member "rows" not found ="{\"Result\":0,\"Msg\":\"\",\"total\":1}")", true},
      {[](auto& t) { t.Wrapped(R"({"Result":0,"Msg":"","total":1,"rows":[7]})"); },
       R"({"Result":0,"Msg":"","total":1,"rows":[7]})",
       R"(ERROR !GetContractList=An element of "rows" is not an object ="{\"Result\":0,\"Msg\":\"\",\"total\":1,\"rows\":[7]}")",
       true},
      {[](auto& t) { t.FailSocket(10061, "Connection refused."); }, "",
       "ERROR !连接Vestrel评价系统网络失败，请查看Vestrel评价系统是否正常或者联系Vestrel评价系统技术支持", false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // The state outlives each case, and the refused connection leaves the platform marked
    // unreachable, so every case starts again from a known token and flag.
    test::State().Login().SetTokenAndReachable("T", true);
    cases[i].Script(*transport);
    test::TLogWatch log;
    // When the rows cannot be read, the caller still gets the platform's text and the error goes
    // to the log; an HTTP error or a failed connection gives an empty string.
    EXPECT_EQ(session.GetContractList("", ""), cases[i].Result) << i;
    const TLines lines = log.Lines();
    if (*cases[i].Log) {
      ASSERT_FALSE(lines.empty()) << i;
      EXPECT_EQ(lines.back(), cases[i].Log) << i;
    } else {
      // lines[0] is safe to stream: GoogleTest evaluates the message only when the check fails,
      // which is when a line exists.
      EXPECT_TRUE(lines.empty()) << i << " " << lines[0];
    }
    EXPECT_EQ(test::State().Login().Reachable(), cases[i].ReachableAfter) << i;
    // Unlike a failed heartbeat, none of these outcomes clears the token, not even the answer
    // "token invalid".
    EXPECT_EQ(test::State().Login().Token(), "T") << i;
  }
  // Checked once after the loop, since the cases share one database: a row written by any of them
  // would show here.
  EXPECT_EQ(rows.Column("SELECT count(*) FROM cpGongChengKH"), TLines{"0"});
}

}  // namespace
}  // namespace vestrel
