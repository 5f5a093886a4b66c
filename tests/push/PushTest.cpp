// The three pushes against a SQLite plant database and a scripted platform: what is selected, the
// payload, the answer rules and that exactly the rows sent are marked.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <thread>

#include "config/ProfileFile.h"
#include "log/ParkedRows.h"
#include "os/FileIo.h"
#include "dbutil/DbTurn.h"
#include "dbutil/OdbcError.h"
#include "platform/HttpTransport.h"
#include "platform/PlatformCalls.h"
#include "support/FakeTransport.h"
#include "support/PlantRows.h"
#include "push/PushFixture.h"
#include "push/PushActivity.h"
#include "push/RunPush.h"
#include "push/PushJournal.h"
#include "sync/PlatformSession.h"

namespace vestrel {
namespace {

using test::kAccepted;
using test::Stamp;
using TLines = std::vector<std::string>;
class Push : public test::PushFixture {};

TEST_F(Push, ProductionInfoPayloadLineCodesAndGrades) {
  struct TOrder {
    const char* Grade;
    long long Line;
    const char* ProductionNum;
    const char* Type;
    const char* PowerLevel;
  };
  const TOrder orders[] = {
      {"C30", 2, "002", "1", "C30"},   {"M7.5", 3, "001_A", "2", "M7.5"}, {"C30", 3, "3", "1", "C30"},
      {"C100", 1, "001", "1", "C10"},  {"C30M", 2, "001_A", "1", "C30"},  {"M10", 1, "001_A", "2", "M10"},
  };
  for (size_t i = 0; i < std::size(orders); ++i) {
    const std::string id = "{O" + std::to_string(i) + "}";
    rows.Order(id, "一号楼", "城建公司", orders[i].Grade, orders[i].Line, "SC-" + std::to_string(i));
    rows.Pot(id, 1, Stamp(1, 3600 + static_cast<int>(i)), i % 2 ? TParamValue(0LL) : TParamValue());
  }
  transport->Wrapped(kAccepted);
  test::TLogWatch log;
  EXPECT_EQ(RunPush(session.PushContext(), ProductionInfoKind()), R"({"Result":0,"Msg":"\u4E0A\u4F20\u6210\u529F"})");
  const auto sent = transport->Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Operation, "SynProductionInfo");
  EXPECT_EQ(sent[0].Query[0].second, "T");
  EXPECT_EQ(sent[0].Query[1].second.rfind(
                R"({"total":6,"msg":"","rows":[{"RegNum":"HT-1","ProductionNum":"002","ProductionSerialNumber":"SC-0","Type":1,)",
                0),
            0u);
  EXPECT_NE(sent[0].Query[1].second.find(
                R"("PowerLevel":"C30","DiskNumber":1,"Yield":2.5,"ProductionDate":"2026-07-02 01:00:00"},)"),
            std::string::npos);
  for (size_t i = 0; i < std::size(orders); ++i) {
    EXPECT_EQ(Sent(0, "ProductionNum")[i], orders[i].ProductionNum) << orders[i].Grade;
    EXPECT_EQ(Sent(0, "Type")[i], orders[i].Type) << orders[i].Grade;
    EXPECT_EQ(Sent(0, "PowerLevel")[i], orders[i].PowerLevel) << orders[i].Grade;
  }
  EXPECT_EQ(rows.Column("SELECT count(*) FROM ciGongKongJL WHERE GKJL_ISVESTRELUP=1"), TLines{"6"});
  EXPECT_EQ(log.Lines(), TLines{"INFO 推送生产信息成功"});
}

TEST_F(Push, ProductionInfoSendsOnlyDueRows) {
  rows.Project("{P2}", "二号楼", "城建公司", std::string("HT-2"), 0LL);
  rows.Project("{P3}", "三号楼", "城建公司", std::string("HT-3"), TParamValue());
  rows.Project("{P4}", "四号楼", "城建公司", TParamValue());
  rows.Order("{DUE}", "一号楼", "城建公司", "C30", 1, "SC-1");
  rows.Order("{PLANT}", "二号楼", "城建公司", "C30", 1, "SC-2");
  rows.Order("{NULLREG}", "三号楼", "城建公司", "C30", 1, "SC-3");
  rows.Order("{NOCONTRACT}", "四号楼", "城建公司", "C30", 1, "SC-4");
  rows.Order("{M25}", "一号楼", "城建公司", "M2.5", 1, "SC-5");
  rows.Order("{M40}", "一号楼", "城建公司", "M40", 1, "SC-6");
  rows.Order("{NONUM}", "一号楼", "城建公司", "C30", 1, std::string());
  rows.Order("{NULLNUM}", "一号楼", "城建公司", "C30", 1, TParamValue());
  rows.Order("{OTHERNAME}", "一号楼 ", "城建公司", "C30", 1, "SC-9");
  for (const char* fid : {"{PLANT}", "{NULLREG}", "{NOCONTRACT}", "{M25}", "{M40}", "{NONUM}", "{NULLNUM}", "{OTHERNAME}"}) {
    rows.Pot(fid, 1, "2026-08-01 08:00:00");
  }
  rows.Pot("{DUE}", 1, "2026-06-15 00:00:00");               // first day of the window
  rows.Pot("{DUE}", 2, "2026-06-14 23:59:59");               // the day before
  rows.Pot("{DUE}", 3, "2026-08-01 08:00:00", 1LL);          // already reported
  rows.Pot("{DUE}", 4, "2026-08-01 08:00:00", 0LL);
  transport->Wrapped(kAccepted);
  RunPush(session.PushContext(), ProductionInfoKind());
  EXPECT_EQ(Sent(0, "ProductionSerialNumber"), (TLines{"SC-1", "SC-1"}));
  EXPECT_EQ(Sent(0, "DiskNumber"), (TLines{"1", "4"}));

  // With RegNumIsNull the project without a contract number is reported too, with an empty RegNum.
  WriteProfileValue(test::TestFolder() / "VestrelAutoService.cfg", "Service", "RegNumIsNull", "1");
  transport->Wrapped(kAccepted);
  RunPush(session.PushContext(), ProductionInfoKind());
  EXPECT_EQ(Sent(1, "ProductionSerialNumber"), (TLines{"SC-4"}));
  EXPECT_EQ(Sent(1, "RegNum"), (TLines{""}));
  // Nothing due: no request, no line.
  test::TLogWatch log;
  EXPECT_EQ(RunPush(session.PushContext(), ProductionInfoKind()), "");
  EXPECT_EQ(transport->Sent().size(), 2u);
  EXPECT_TRUE(log.Lines().empty());
}

// A configuration file that cannot be read ends the push at its selection, said as the
// selection's failure and nothing sent; making the push's context, which reads the file, does not
// throw, and a count of the due rows fails as the push does.
TEST_F(Push, AConfigurationFileThatCannotBeReadFailsTheSelection) {
  rows.Order("{DUE}", "一号楼", "城建公司", "C30", 1, "SC-1");
  rows.Pot("{DUE}", 1, "2026-08-01 08:00:00");
  const std::filesystem::path cfg = test::TestFolder() / "VestrelAutoService.cfg";
  std::filesystem::remove(cfg);
  std::filesystem::create_directory(cfg);  // a folder where the file should be
  std::optional<TPushContext> context;
  ASSERT_NO_THROW(context.emplace(session.PushContext()));
  TPushOutcome outcome;
  EXPECT_EQ(RunPush(*context, ProductionInfoKind(), &outcome), "");
  EXPECT_EQ(outcome.Failure, TPushFailure::Selection);
  EXPECT_EQ(outcome.Reason.rfind("the selection failed: ", 0), 0u) << outcome.Reason;
  EXPECT_TRUE(transport->Sent().empty());
  EXPECT_THROW(CountDue(session.PushContext(), ProductionInfoKind()), std::runtime_error);
}

TEST_F(Push, ProductionInfoDrainsOldestFirstAndMarksExactlyWhatWasSent) {
  rows.Order("{O}", "一号楼", "城建公司", "C30", 1, "SC-1");
  for (int i = 0; i < 120; ++i) rows.Pot("{O}", 1000 - i, Stamp(1 + i / 2, 8 * 3600));  // pairs share a time
  // While the first batch is with the platform, an older record arrives: it is not marked with
  // the batch it was not part of, and it leads the next one.
  transport->OnPost = [&](const TPlatformRequest&) {
    if (transport->Sent().empty()) rows.Pot("{O}", 5000, Stamp(0, 3600));
  };
  std::vector<size_t> batches;
  std::vector<std::string> order;
  for (int call = 0; call < 4; ++call) {
    transport->Wrapped(kAccepted);
    RunPush(session.PushContext(), ProductionInfoKind());
    const size_t count = transport->Sent().size();
    if (count != batches.size() + 1) break;
    const auto disks = Sent(count - 1, "DiskNumber");
    batches.push_back(disks.size());
    order.insert(order.end(), disks.begin(), disks.end());
    // Exactly the rows sent so far are marked.
    auto marked = rows.Column("SELECT GKJL_PNO FROM ciGongKongJL WHERE GKJL_ISVESTRELUP=1");
    auto sentSorted = order;
    std::sort(marked.begin(), marked.end());
    std::sort(sentSorted.begin(), sentSorted.end());
    EXPECT_EQ(marked, sentSorted);
  }
  EXPECT_EQ(batches, (std::vector<size_t>{50, 50, 21}));
  ASSERT_EQ(order.size(), 121u);
  EXPECT_EQ(order[0], "999");  // the time shared with 1000, the lower pot number first
  EXPECT_EQ(order[1], "1000");
  EXPECT_EQ(order[50], "5000");
  EXPECT_EQ(rows.Column("SELECT count(*) FROM ciGongKongJL WHERE ifnull(GKJL_ISVESTRELUP,0)=0"), TLines{"0"});
}

struct TFailureCase {
  const char* Name;
  std::function<void(test::TFakeTransport&, test::TPlantRows&)> Script;
  const char* Result;      // "" or the answer; "throw" when the call must throw
  const char* LogLine;     // "" for none; a prefix otherwise
  bool TokenCleared;
  const char* LogContains = "";
};

void PrintTo(const TFailureCase& c, std::ostream* out) { *out << c.Name; }

class PushFailure : public Push, public testing::WithParamInterface<TFailureCase> {};

TEST_P(PushFailure, LeavesTheRowsUnmarkedForALaterCall) {
  const TFailureCase& c = GetParam();
  rows.Order("{O}", "一号楼", "城建公司", "C30", 1, "SC-1");
  for (int i = 0; i < 3; ++i) rows.Pot("{O}", i + 1, Stamp(2, 3600 * (i + 1)));
  c.Script(*transport, rows);
  test::TLogWatch log;
  if (std::string(c.Result) == "throw") {
    // The platform's own failure, not a second request the fake was never told to answer.
    try {
      RunPush(session.PushContext(), ProductionInfoKind());
      ADD_FAILURE() << "no error";
    } catch (const ETransportError&) {
    } catch (const EPlatformError&) {
    }
    EXPECT_EQ(transport->Sent().size(), 1u);
  } else {
    EXPECT_EQ(RunPush(session.PushContext(), ProductionInfoKind()), c.Result);
  }
  const TLines lines = log.Lines();
  if (*c.LogLine) {
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind(c.LogLine, 0), 0u) << lines[0];
  } else {
    EXPECT_TRUE(lines.empty()) << lines[0];
  }
  EXPECT_EQ(test::State().Login().Token(), c.TokenCleared ? "" : "T");
  EXPECT_EQ(rows.Column("SELECT count(*) FROM ciGongKongJL WHERE GKJL_ISVESTRELUP=1"), TLines{"0"});

  if (*c.LogContains) {
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find(c.LogContains), std::string::npos) << lines[0] << "\n" << c.LogContains;
  }

  // A later call sends the same three records and marks them.
  rows.Exec("DROP TRIGGER IF EXISTS RefuseMarks");
  if (c.TokenCleared) transport->Wrapped(R"({"Result":0,"Msg":"","Token":"T2"})");
  transport->Wrapped(kAccepted);
  RunPush(session.PushContext(), ProductionInfoKind());
  const size_t last = transport->Sent().size() - 1;
  EXPECT_EQ(Sent(last, "DiskNumber"), (TLines{"1", "2", "3"}));
  EXPECT_EQ(rows.Column("SELECT count(*) FROM ciGongKongJL WHERE GKJL_ISVESTRELUP=1"), TLines{"3"});
}

INSTANTIATE_TEST_SUITE_P(
    Table, PushFailure,
    testing::Values(
        TFailureCase{"Refused", [](auto& t, auto&) { t.Wrapped(R"({"Result":1,"Msg":"数据重复"})"); },
                     R"({"Result":1,"Msg":"\u6570\u636E\u91CD\u590D"})", "INFO 推送生产信息失败数据重复", false},
        TFailureCase{"TokenExpired", [](auto& t, auto&) { t.Wrapped(R"({"Result":1,"Msg":"用户未登录或已超时"})"); },
                     R"({"Result":1,"Msg":"\u7528\u6237\u672A\u767B\u5F55\u6216\u5DF2\u8D85\u65F6"})",
                     "INFO 推送生产信息失败用户未登录或已超时", true},
        TFailureCase{"Http500", [](auto& t, auto&) { t.Answer(500, "Internal Server Error"); }, "", "", false},
        TFailureCase{"Garbage", [](auto& t, auto&) { t.Answer(200, "<html>busy</html>"); }, "", "", false},
        TFailureCase{"NoResult", [](auto& t, auto&) { t.Wrapped(R"({"Msg":"ok"})"); }, R"({"Msg":"ok"})",
                     "ERROR 推送生产信息失败(", false},
        TFailureCase{"ResultNotInteger", [](auto& t, auto&) { t.Wrapped(R"({"Result":"0k","Msg":""})"); },
                     R"({"Result":"0k","Msg":""})", "ERROR 推送生产信息失败(", false},
        TFailureCase{"NotAnObject", [](auto& t, auto&) { t.Wrapped("[0]"); }, "throw", "", false},
        TFailureCase{"TransportFails", [](auto& t, auto&) { t.FailSocket(10061, "Connection refused."); },
                     "throw", "", false}),
    [](const testing::TestParamInfo<TFailureCase>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace vestrel

namespace vestrel {
namespace {

TEST_F(Push, KeysThatAreNullOrNoIntegerAreMarkedAsSent) {
  // A NULL or non-numeric pot number must not stop the mark, or the same batch goes out forever.
  rows.Order("{O}", "一号楼", "城建公司", "C30", 1, "SC-1");
  rows.Exec("INSERT INTO ciGongKongJL (GKJL_FID,GKJL_PNO,GKJL_生产时间,GKJL_生产盘量) "
            "VALUES ('{O}',NULL,'" + Stamp(2, 3600) + "',1), ('{O}','A7','" + Stamp(2, 7200) + "',1)");
  rows.Pot("{O}", 3, Stamp(2, 10800));
  transport->Wrapped(kAccepted);
  test::TLogWatch log;
  EXPECT_EQ(RunPush(session.PushContext(), ProductionInfoKind()), R"({"Result":0,"Msg":"\u4E0A\u4F20\u6210\u529F"})");
  EXPECT_EQ(log.Lines(), TLines{"INFO 推送生产信息成功"});
  EXPECT_EQ(rows.Column("SELECT count(*) FROM ciGongKongJL WHERE GKJL_ISVESTRELUP=1"), TLines{"3"});
  EXPECT_EQ(RunPush(session.PushContext(), ProductionInfoKind()), "") << "nothing is due any more";
  EXPECT_EQ(transport->Sent().size(), 1u);
}

TEST_F(Push, KeysOfEveryTypeFindTheirRowsAgain) {
  // A GUID, an approximate number, an integer, a NULL: each is bound back as it was read.
  rows.Exec("CREATE TABLE k (g uniqueidentifier, f float, n int, marks int DEFAULT 0)");
  rows.Exec("INSERT INTO k (g, f, n) VALUES ('{6F9619FF-8B86-D011-B42D-00C04FC964FF}', 0.1, 7), "
            "('{0E984725-C51C-4BF4-9960-E1C80E27ABA0}', 2.5e-7, NULL), (NULL, NULL, -3)");
  for (const char* column : {"g", "f", "n"}) {
    TOdbcQuery select(*db);
    select.SetSql(std::string("SELECT ") + column + " FROM k");
    select.Open();
    std::vector<std::vector<TField>> keys;
    for (; !select.Eof(); select.Next()) keys.push_back(select.Fields());
    ASSERT_EQ(keys.size(), 3u);
    if (std::string(column) == "g") {
      EXPECT_EQ(keys[0][0].Kind, TFieldKind::Guid);
    }
    TOdbcQuery mark(*db);
    TMarkParams params;
    SetStatement(mark, MarkSql({"k", "marks=marks+1", {{column, column}}}, keys, params), params);
    EXPECT_EQ(mark.Execute(), 3) << column << ": " << mark.Sql();
  }
  EXPECT_EQ(rows.Column("SELECT marks FROM k"), (TLines{"3", "3", "3"}));
}

// The platform took the rows but the plant database would not mark them (a full disk, a read-only
// file, a connection dropped): the caller hears it, and the rows are never sent again; their mark
// goes through first once the database takes writes, before anything more is sent.
TEST_F(Push, RowsTakenButNotMarkedAreMarkedLaterNeverSentAgain) {
  rows.Order("{O}", "一号楼", "城建公司", "C30", 1, "SC-1");
  for (int i = 0; i < 3; ++i) rows.Pot("{O}", i + 1, Stamp(2, 3600 * (i + 1)));
  rows.Exec("CREATE TRIGGER RefuseMarks BEFORE UPDATE ON ciGongKongJL BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
  transport->Wrapped(kAccepted);
  test::TLogWatch log;
  TPushOutcome taken;
  const std::optional<TJson> answer = ParseJson(RunPush(session.PushContext(), ProductionInfoKind(), &taken));
  ASSERT_TRUE(answer && answer->IsObject());
  EXPECT_EQ(MemberText(*answer->Find("Result")), "0");
  EXPECT_EQ(MemberText(*answer->Find("MarkPending")), "3");
  EXPECT_EQ(MemberText(*answer->Find("Marked")), "0");
  const std::string msg = MemberText(*answer->Find("Msg"));
  EXPECT_EQ(msg.rfind("上传成功；平台已接收3条记录，但标记失败（", 0), 0u) << msg;
  EXPECT_NE(msg.find("disk is full"), std::string::npos) << msg;
  EXPECT_EQ(taken.Failure, TPushFailure::Mark);
  EXPECT_TRUE(taken.FailedHere());
  ASSERT_EQ(log.Lines().size(), 2u);
  EXPECT_NE(log.Lines()[0].find("disk is full (19)=UPDATE ciGongKongJL SET GKJL_ISVESTRELUP=1 WHERE "), std::string::npos)
      << log.Lines()[0];

  // The database still refuses: nothing goes out, and the caller is told why.
  rows.Pot("{O}", 4, Stamp(2, 3600 * 4));
  TPushOutcome blocked;
  EXPECT_EQ(RunPush(session.PushContext(), ProductionInfoKind(), &blocked), "");
  EXPECT_EQ(transport->Sent().size(), 1u);
  EXPECT_EQ(blocked.Failure, TPushFailure::Mark);
  EXPECT_NE(blocked.Reason.find("3 rows the platform took are not marked yet (batch " + taken.Batch), std::string::npos)
      << blocked.Reason;

  // It takes writes again: the three are marked without a request, then only the fourth is sent.
  rows.Exec("DROP TRIGGER RefuseMarks");
  transport->Wrapped(kAccepted);
  TPushOutcome next;
  RunPush(session.PushContext(), ProductionInfoKind(), &next);
  ASSERT_EQ(transport->Sent().size(), 2u);
  EXPECT_EQ(Sent(1, "DiskNumber"), TLines{"4"});
  EXPECT_EQ(next.Failure, TPushFailure::None);
  EXPECT_EQ(rows.Column("SELECT count(*) FROM ciGongKongJL WHERE GKJL_ISVESTRELUP=1"), TLines{"4"});
  EXPECT_TRUE(UnmarkedInJournal(session.Journal(), "SynProductionInfo", "2000-01-01").empty())
      << "the journal says they are marked";
}

// A program started after a mark failed finds the rows in the journal and marks them before it
// sends anything: a restart does not send them twice either.
TEST_F(Push, AMarkLeftPendingByAnEarlierRunIsFoundInTheJournal) {
  rows.Order("{O}", "一号楼", "城建公司", "C30", 1, "SC-1");
  for (int i = 0; i < 3; ++i) rows.Pot("{O}", i + 1, Stamp(2, 3600 * (i + 1)));
  // What the earlier run wrote: pots 1 and 2 sent, taken, not marked.
  const std::vector<std::vector<TField>> keys = {{TField{"", TFieldKind::String, false, "{O}"}, TField{"", TFieldKind::Integer, false, "1"}},
                                                 {TField{"", TFieldKind::String, false, "{O}"}, TField{"", TFieldKind::Integer, false, "2"}}};
  TPushOutcome earlier;
  earlier.Batch = JournalAttempt(test::State().Journal(), test::TestClock().Now(), "SynProductionInfo", keys, 100);
  earlier.Result = 0;
  earlier.EndBecause(TPushFailure::Mark, std::string(kMarkFailedReason) + ": database or disk is full");
  JournalOutcome(test::State().Journal(), test::TestClock().Now(), "SynProductionInfo", earlier, std::chrono::milliseconds(5));
  const std::vector<TPendingMark> found = UnmarkedInJournal(session.Journal(), "SynProductionInfo", "2000-01-01");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Batch, earlier.Batch);
  EXPECT_TRUE(UnmarkedInJournal(session.Journal(), "SynCheckData", "2000-01-01").empty());

  transport->Wrapped(kAccepted);
  RunPush(session.PushContext(), ProductionInfoKind());
  ASSERT_EQ(transport->Sent().size(), 1u);
  EXPECT_EQ(Sent(0, "DiskNumber"), TLines{"3"});
  EXPECT_EQ(rows.Column("SELECT count(*) FROM ciGongKongJL WHERE GKJL_ISVESTRELUP=1"), TLines{"3"});
  const auto marked = session.Journal().Find({"SynProductionInfo", "", "", "", 10});
  ASSERT_FALSE(marked.empty());
  EXPECT_TRUE(std::any_of(marked.begin(), marked.end(), [&](const TJournalEntry& e) {
    return e.Attempt.Record == "marked" && e.Attempt.Batch == earlier.Batch && e.Attempt.Marked == 2;
  }));
}

// A session limited below the kind's batch (a rate cap of fewer rows) sends that many, oldest
// first, and marks them.
TEST_F(Push, ALimitedSessionSendsASmallerBatch) {
  rows.Order("{O}", "一号楼", "城建公司", "C30", 1, "SC-1");
  for (int i = 0; i < 5; ++i) rows.Pot("{O}", i + 1, Stamp(2, 3600 * (i + 1)));
  session.LimitBatch(3);
  transport->Wrapped(kAccepted);
  RunPush(session.PushContext(), ProductionInfoKind());
  EXPECT_EQ(Sent(0, "DiskNumber"), (TLines{"1", "2", "3"}));
  EXPECT_EQ(rows.Column("SELECT count(*) FROM ciGongKongJL WHERE GKJL_ISVESTRELUP=1"), TLines{"3"});
  EXPECT_EQ(SelectionSql(ProductionInfoKind(), "1=1", 0), SelectionSql(ProductionInfoKind(), "1=1"));
  EXPECT_EQ(SelectionSql(ProductionInfoKind(), "1=1", 50), SelectionSql(ProductionInfoKind(), "1=1"));
}

TEST_F(Push, AMarkThatFindsFewerRowsThanWereSentIsReported) {
  rows.Order("{O}", "一号楼", "城建公司", "C30", 1, "SC-1");
  for (int i = 0; i < 3; ++i) rows.Pot("{O}", i + 1, Stamp(2, 3600 * (i + 1)));
  // Someone deletes a record while the platform holds the batch.
  transport->OnPost = [&](const TPlatformRequest&) { rows.Exec("DELETE FROM ciGongKongJL WHERE GKJL_PNO=2"); };
  transport->Wrapped(kAccepted);
  test::TLogWatch log;
  RunPush(session.PushContext(), ProductionInfoKind());
  EXPECT_EQ(log.Lines(), (TLines{"INFO 推送生产信息成功",
                                 "WARNING SynProductionInfo: the report mark changed 2 rows for 3 rows sent"}));
}

// Each batch is in the delivery journal before its request goes out, with the keys the plant
// knows its rows by; the outcome follows, also for a request that failed. A journal that cannot
// be written stops the push before anything is sent.
TEST_F(Push, EveryBatchIsJournaledBeforeItGoesOut) {
  rows.Order("{O}", "一号楼", "城建公司", "C30", 1, "SC-1");
  for (int i = 0; i < 2; ++i) rows.Pot("{O}", i + 1, Stamp(2, 3600 * (i + 1)));
  std::vector<TJournalEntry> atSend;
  transport->OnPost = [&](const TPlatformRequest&) { atSend = session.Journal().Find({}); };
  transport->Fail(TTransportFailure::TimedOut, "Read timed out.");
  TPushOutcome failed;
  EXPECT_THROW(RunPush(session.PushContext(), ProductionInfoKind(), &failed), ETransportError);
  transport->Wrapped(kAccepted);
  TPushOutcome accepted;
  RunPush(session.PushContext(), ProductionInfoKind(), &accepted);

  ASSERT_EQ(atSend.size(), 2u);
  EXPECT_FALSE(atSend[0].Outcome) << "written before the request went out";
  EXPECT_EQ(atSend[0].Attempt.Keys, (std::vector<std::string>{"{O}/1", "{O}/2"}));
  EXPECT_EQ(atSend[0].Attempt.PayloadBytes, static_cast<long long>(transport->Sent()[1].Query[1].second.size()));
  const auto entries = session.Journal().Find({"SynProductionInfo", "{o}", "", "", 10, RowsNamedBy("{o}")});
  ASSERT_EQ(entries.size(), 2u);
  ASSERT_TRUE(entries[0].Outcome && entries[1].Outcome);
  EXPECT_EQ(entries[0].Attempt.Batch, accepted.Batch);
  EXPECT_EQ(entries[0].Outcome->Result, 0);
  EXPECT_EQ(entries[0].Outcome->Msg, "上传成功");
  EXPECT_EQ(entries[0].Outcome->HttpStatus, 200);
  EXPECT_EQ(entries[0].Outcome->Marked, 2);
  EXPECT_EQ(entries[0].Outcome->Failure, "");
  EXPECT_EQ(entries[1].Attempt.Batch, failed.Batch);
  EXPECT_FALSE(entries[1].Outcome->Result);
  EXPECT_EQ(entries[1].Outcome->HttpStatus, 0);
  EXPECT_EQ(entries[1].Outcome->Marked, -1);
  EXPECT_NE(entries[1].Outcome->Failure.find("Read timed out."), std::string::npos) << entries[1].Outcome->Failure;
  EXPECT_EQ(session.Journal().Failure(), "");

  // The journal's folder cannot be made: nothing goes out, the rows stay due, health hears why.
  rows.Pot("{O}", 3, Stamp(2, 3600 * 3));
  std::filesystem::create_directories(test::TestFolder() / "blocked");
  test::WriteBytes(test::TestFolder() / "blocked" / "journal", "a file where a folder should be");
  TProgramState blockedState(test::TestFolder() / "blocked" / "VestrelAutoService", test::TestClock());
  const TDeliveryJournal& blocked = blockedState.Journal();
  TPlatformSession blockedModule{blockedState, transport};
  test::ReadyForOperations(blockedModule);
  test::TLogWatch log;
  TPushOutcome refused;
  EXPECT_EQ(RunPush(blockedModule.PushContext(), ProductionInfoKind(), &refused), "");
  EXPECT_EQ(transport->Sent().size(), 2u);
  EXPECT_EQ(refused.Failure, TPushFailure::Journal);
  EXPECT_EQ(refused.Sent, 0u);
  EXPECT_NE(blocked.Failure(), "");
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0].rfind("ERROR SynProductionInfo: nothing sent: the delivery journal cannot be written: ", 0), 0u)
      << log.Lines()[0];
  EXPECT_EQ(rows.Column("SELECT count(*) FROM ciGongKongJL WHERE GKJL_PNO=3 AND GKJL_ISVESTRELUP=1"), TLines{"0"});
}

TEST_F(Push, CallsOfOneKindTakeTurns) {
  // Two requests at once with a slow platform: the second selects after the first has marked, so
  // no pot record reaches the platform twice.
  rows.Order("{O}", "一号楼", "城建公司", "C30", 1, "SC-1");
  for (int i = 0; i < 60; ++i) rows.Pot("{O}", i + 1, Stamp(2, 60 * (i + 1)));
  transport->Wrapped(kAccepted);
  transport->Wrapped(kAccepted);
  std::atomic<int> inPlatform{0};
  std::atomic<int> mostAtOnce{0};
  transport->OnPost = [&](const TPlatformRequest&) {
    mostAtOnce = std::max(mostAtOnce.load(), ++inPlatform);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the overlap, not a limit
    --inPlatform;
  };
  TPlatformSession second{test::State(), transport};
  second.PlantDb.SetConnectionDefName(kDatabaseDefName);
  std::thread other([&] { RunPush(second.PushContext(), ProductionInfoKind()); });
  RunPush(session.PushContext(), ProductionInfoKind());
  other.join();
  ASSERT_EQ(transport->Sent().size(), 2u);
  TLines all = Sent(0, "DiskNumber");
  const TLines more = Sent(1, "DiskNumber");
  all.insert(all.end(), more.begin(), more.end());
  EXPECT_EQ(all.size(), 60u);
  EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), 60u) << "a record was sent twice";
  EXPECT_EQ(mostAtOnce.load(), 1);
  EXPECT_EQ(rows.Column("SELECT count(*) FROM ciGongKongJL WHERE GKJL_ISVESTRELUP=1"), TLines{"60"});
}

// Another process holds the kind's turn (a drain beside the service, another PC): after the wait
// the push sends nothing, answers empty and names the holder; a stop ends the wait at once.
TEST_F(Push, ATurnHeldElsewhereIsAClearEmptyAnswer) {
  rows.Order("{O}", "一号楼", "城建公司", "C30", 1, "SC-1");
  rows.Pot("{O}", 1, Stamp(2, 60));
  const auto pool = test::UsePlantDbAsDatabase();
  auto elsewhere = pool->Acquire();
  std::string holder;
  auto held = TDbTurn::Take(*elsewhere, "Vestrel.SynProductionInfo", std::chrono::milliseconds(0),
                            "VestrelAutoService (process 4711) since 2026-12-15 09:59:00", holder);
  ASSERT_TRUE(held);
  TPlatformTimeouts timeouts;
  timeouts.TurnWait = std::chrono::milliseconds(300);
  session.SetTimeouts(timeouts);
  test::TLogWatch log;
  TPushOutcome outcome;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(RunPush(session.PushContext(), ProductionInfoKind(), &outcome), "");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_TRUE(outcome.TurnBusy());
  EXPECT_EQ(outcome.Failure, TPushFailure::Turn);
  EXPECT_TRUE(transport->Sent().empty());
  EXPECT_EQ(log.Lines(), (TLines{"WARNING SynProductionInfo: nothing sent: another push of SynProductionInfo kept "
                                 "its turn for over 0 s (held by VestrelAutoService (process 4711) since "
                                 "2026-12-15 09:59:00)"}));

  timeouts.TurnWait = std::chrono::milliseconds(30000);
  session.SetTimeouts(timeouts);
  TPlatformCalls& calls = test::State().PlatformCalls();
  const uint64_t stop = calls.BeginStop();
  const auto stopped = std::chrono::steady_clock::now();
  EXPECT_EQ(RunPush(session.PushContext(), ProductionInfoKind(), &outcome), "");
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(2));
  EXPECT_EQ(outcome.Reason, "the program is stopping");
  calls.Resume();
  calls.FinishStop(stop);  // a late step of the stop leaves the resumed calls alone
  held.reset();
  transport->Wrapped(kAccepted);
  EXPECT_FALSE(RunPush(session.PushContext(), ProductionInfoKind(), &outcome).empty());
  EXPECT_EQ(rows.Column("SELECT count(*) FROM ciGongKongJL WHERE GKJL_ISVESTRELUP=1"), TLines{"1"});
}

TEST_F(Push, ATokenStoredWhileThePushWaitedSurvivesItsRefusal) {
  rows.Order("{O}", "一号楼", "城建公司", "C30", 1, "SC-1");
  rows.Pot("{O}", 1, Stamp(2, 3600));
  transport->OnPost = [](const TPlatformRequest&) { test::State().Login().SetTokenAndReachable("FRESH", true); };
  transport->Wrapped(R"({"Result":1,"Msg":"用户未登录或已超时"})");
  RunPush(session.PushContext(), ProductionInfoKind());
  EXPECT_EQ(test::State().Login().Token(), "FRESH");
}

TEST_F(Push, RefusedBeforeAnyLoginAndWhenTheSelectionFails) {
  test::State().Login().SetTokenAndReachable("", false);
  test::TLogWatch log;
  EXPECT_EQ(RunPush(session.PushContext(), ProductionInfoKind()), "");
  EXPECT_EQ(RunPush(session.PushContext(), CheckReportKind()), "");
  EXPECT_EQ(RunPush(session.PushContext(), ProductionDataKind()), "");
  EXPECT_TRUE(transport->Sent().empty());
  EXPECT_EQ(log.Lines(), TLines(3, "ERROR !网络连接失败，请检查Internet连接"));

  test::State().Login().SetTokenAndReachable("T", true);
  rows.Exec("ALTER TABLE ciGongKongJL RENAME TO ciGongKongJL_old");
  rows.Exec("ALTER TABLE CPPressure RENAME TO CPPressure_old");
  test::TLogWatch failures;
  EXPECT_EQ(RunPush(session.PushContext(), ProductionInfoKind()), "");
  EXPECT_EQ(RunPush(session.PushContext(), CheckReportKind()), "");
  EXPECT_EQ(RunPush(session.PushContext(), ProductionDataKind()), "");
  EXPECT_TRUE(transport->Sent().empty());
  const TLines lines = failures.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("ERROR ![HY000] [SQLite]no such table: ciGongKongJL (1)=SELECT top 50 GKJL_FID,GKJL_PNO,", 0), 0u)
      << lines[0];
  EXPECT_EQ(lines[1].rfind("ERROR !SynCheckData=[HY000]", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2].rfind("ERROR !SynProductionData=[HY000]", 0), 0u) << lines[2];
  // The empty answers look alike to the caller; health tells a failure here until a push ends
  // well, whatever the platform says meanwhile.
  for (const char* kind : {"SynProductionInfo", "SynCheckData", "SynProductionData"}) {
    EXPECT_EQ(test::State().Pushes().Activity.PushRecord(kind).Failing.rfind("the selection failed: ", 0), 0u) << kind;
  }
  rows.Exec("ALTER TABLE ciGongKongJL_old RENAME TO ciGongKongJL");
  rows.Order("{O}", "一号楼", "城建公司", "C30", 1, "SC-1");
  rows.Pot("{O}", 1, Stamp(2, 60));
  transport->Wrapped(R"({"Result":1,"Msg":"数据校验失败"})");
  RunPush(session.PushContext(), ProductionInfoKind());
  EXPECT_NE(test::State().Pushes().Activity.PushRecord("SynProductionInfo").Failing, "") << "a refusal says nothing of the selection";
  transport->Wrapped(kAccepted);
  RunPush(session.PushContext(), ProductionInfoKind());
  EXPECT_EQ(test::State().Pushes().Activity.PushRecord("SynProductionInfo").Failing, "");
}

// A session that leaves the login to the heartbeat (the service's own schedule) sends nothing
// without a token and logs in on no account: the gate ends the push.
TEST_F(Push, ASessionThatLeavesTheLoginToTheHeartbeatNeverLogsIn) {
  rows.Order("{O}", "一号楼", "城建公司", "C30", 1, "SC-1");
  rows.Pot("{O}", 1, Stamp(2, 3600));
  test::State().Login().SetTokenAndReachable("", true);
  session.LeaveLoginToTheHeartbeat();
  TPushOutcome outcome;
  RunPush(session.PushContext(), ProductionInfoKind(), &outcome);
  EXPECT_EQ(outcome.Failure, TPushFailure::Gate);
  EXPECT_EQ(outcome.Reason, "no login: the heartbeat logs in again");
  EXPECT_EQ(session.GetContractList("", ""), "");
  EXPECT_TRUE(transport->Sent().empty()) << "no login, no push, no download";
}

TEST_F(Push, CheckReportsByChangeTimeThenSamplesOfAcceptedTests) {
  rows.Project("{P2}", "二号楼", "城建公司", std::string("HT-2"), 0LL);
  rows.Task("{T2}", "{P2}");
  // 45 due tests; change times shared by threes, so the key decides within a time.
  for (int i = 0; i < 45; ++i) {
    char id[32];
    std::snprintf(id, sizeof id, "{K%02d}", 44 - i);
    rows.Test(id, "{T1}", 1LL, i % 2 ? "C30" : "M7.5", Stamp(3, 3600), Stamp(3, 3600 + i / 3));
  }
  rows.Test("{NOTRELEASED}", "{T1}", 0LL, "C30", Stamp(3, 0), Stamp(1, 0));
  rows.Test("{NULLFLAG}", "{T1}", TParamValue(), "C30", Stamp(3, 0), Stamp(1, 0));
  rows.Test("{REPORTED}", "{T1}", 2LL, "C30", Stamp(3, 0), Stamp(1, 0));
  rows.Test("{M40}", "{T1}", 1LL, "M40", Stamp(3, 0), Stamp(1, 0));
  rows.Test("{OLD}", "{T1}", 1LL, "C30", "2026-06-14 12:00:00", Stamp(1, 0));
  rows.Test("{PLANTONLY}", "{T2}", 1LL, "C30", Stamp(3, 0), Stamp(1, 0));
  // Samples of a released test wait for its report to be accepted; old ones never go.
  rows.Sample("{S-NEW-1}", "{K44}", 1, Stamp(4, 10));
  rows.Sample("{S-NEW-2}", "{K44}", 2, Stamp(4, 20), 0LL);
  rows.Sample("{S-DONE}", "{K44}", 3, Stamp(4, 30), 1LL);
  rows.Sample("{S-OLD}", "{K44}", 4, "2026-06-01 10:00:00");
  for (int i = 0; i < 50; ++i) rows.Sample("{R" + std::to_string(100 + i) + "}", "{REPORTED}", i, Stamp(5, i));

  transport->Wrapped(kAccepted);  // samples of {REPORTED} are due already: 20 of 50 go first
  RunPush(session.PushContext(), ProductionDataKind());
  EXPECT_EQ(Sent(0, "SerialNo"), (TLines{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13",
                                          "14", "15", "16", "17", "18", "19"}));
  EXPECT_EQ(transport->Sent()[0].Query[1].second.rfind(
                R"({"total":20,"msg":"","rows":[{"RegNum":"HT-1","ProductionSerialNumber":"FH-{REPORTED}",)"
                R"("TestBlockNum":"BH-{REPORTED}","SerialNo":0,"CollectionDate":"2026-07-06",)"
                R"("CurrentDeformation":0.125,"CurrentDisplacement":1.5,"CurrentForce":250.5},)",
                0),
            0u)
      << transport->Sent()[0].Query[1].second;

  std::vector<std::string> tests;
  for (int call = 0; call < 3; ++call) {
    transport->Wrapped(kAccepted);
    test::TLogWatch log;
    RunPush(session.PushContext(), CheckReportKind());
    EXPECT_EQ(log.Lines(), TLines{"INFO 推送检查报告成功"});
    const auto blocks = Sent(transport->Sent().size() - 1, "TestBlockNum");
    tests.insert(tests.end(), blocks.begin(), blocks.end());
    EXPECT_EQ(blocks.size(), call < 2 ? 20u : 5u);
  }
  ASSERT_EQ(tests.size(), 45u);
  EXPECT_EQ(tests[0], "BH-{K42}");  // change time shared by K44, K43, K42: the key orders them
  EXPECT_EQ(tests[2], "BH-{K44}");
  EXPECT_EQ(tests[42], "BH-{K00}");
  EXPECT_EQ(tests[44], "BH-{K02}");
  EXPECT_EQ(rows.Column("SELECT count(*) FROM CPPressure WHERE TSK_ISUP=2"), TLines{"46"});
  EXPECT_EQ(rows.Column("SELECT TSK_ID FROM CPPressure WHERE TSK_ISUP=1 ORDER BY TSK_ID"), (TLines{"{M40}", "{OLD}", "{PLANTONLY}"}));
  const TJson first = Payload(1);
  EXPECT_EQ(WriteCompactJson(first.Find("rows")->Items()[0]),
            R"({"RegNum":"HT-1","ProductionSerialNumber":"FH-{K42}","TestBlockNum":"BH-{K42}","Size":"150",)"
            R"("FormingDate":"2024-01-02","CheckDate":"2026-07-04 01:00:00","PowerLevel":"M7.",)"
            R"("AvgPessure":32.5,"Conclusion":"\u5408\u683C","ConclusionDescribe":"\u7B26\u5408"})");

  // K44's two due samples (taken earlier) now lead the rest of {REPORTED}'s.
  std::vector<std::string> samples;
  std::vector<size_t> batches;
  for (int call = 0; call < 3; ++call) {
    const size_t before = transport->Sent().size();
    transport->Wrapped(kAccepted);
    RunPush(session.PushContext(), ProductionDataKind());
    if (transport->Sent().size() == before) break;
    const auto serials = Sent(before, "TestBlockNum");
    batches.push_back(serials.size());
    samples.insert(samples.end(), serials.begin(), serials.end());
  }
  EXPECT_EQ(batches, (std::vector<size_t>{20, 12}));
  EXPECT_EQ(samples[0], "BH-{K44}");
  EXPECT_EQ(samples[1], "BH-{K44}");
  EXPECT_EQ(rows.Column("SELECT TSKM_ID FROM CPPressure_M WHERE ifnull(IsUpLoad,0)=0"), TLines{"{S-OLD}"});
}

}  // namespace
}  // namespace vestrel
