// The quarantine of a push kind: a row the platform keeps refusing is found by sending its batch in
// parts and parked with the platform's reason, the rest of the kind moving on; a platform refusing
// everything parks nothing; the parked rows are bounded.
#include <gtest/gtest.h>

#include <algorithm>

#include "config/ProfileFile.h"
#include "log/ParkedRows.h"
#include "operator/Release.h"
#include "os/FileIo.h"
#include "push/PushActivity.h"
#include "push/RunPush.h"
#include "push/PushFixture.h"
#include "push/PushQuarantine.h"

namespace vestrel {
namespace {

using test::kAccepted;
using test::Stamp;
using TLines = std::vector<std::string>;
class Quarantine : public test::PushFixture {};

// The platform refuses any batch holding pot 6. Three refusals of the same batch make the next
// push send it in parts: every other row is marked, pot 6 alone is parked with the platform's
// reason and left out of the selection until it is released.
TEST_F(Quarantine, ARowThePlatformKeepsRefusingIsParkedAndTheRestMoves) {
  rows.Order("{O}", "一号楼", "城建公司", "C30", 1, "SC-1");
  for (int pot = 1; pot <= 8; ++pot) rows.Pot("{O}", pot, Stamp(2, 3600 + pot));
  std::string poisoned = "6";
  transport->Respond = [&](const TPlatformRequest& request) {
    const auto data = ParseJson(request.Query[1].second);
    for (const TJson& row : data->Find("rows")->Items()) {
      if (MemberText(*row.Find("DiskNumber")) == poisoned) return std::string(R"({"Result":1,"Msg":"第)") + poisoned + R"(盘配比不合法"})";
    }
    return kAccepted;
  };
  const std::string marked = "SELECT count(*) FROM ciGongKongJL WHERE GKJL_ISVESTRELUP=1";
  for (int i = 0; i < 3; ++i) {
    TPushOutcome refused;
    RunPush(session.PushContext(), ProductionInfoKind(), &refused);
    ASSERT_TRUE(refused.Refused());
    EXPECT_EQ(refused.Sent, 8u);
  }
  // Health names the stuck row as the journal, --journal and --release do.
  EXPECT_EQ(test::State().Pushes().Refusals.Of("SynProductionInfo").FirstRow, "{O}/1");
  EXPECT_FALSE(session.Journal().Find({"SynProductionInfo", test::State().Pushes().Refusals.Of("SynProductionInfo").FirstRow, "", "", 10})
                   .empty());
  test::TLogWatch log;
  TPushOutcome parts;
  RunPush(session.PushContext(), ProductionInfoKind(), &parts);
  // 8 refused; 1-4 taken; 5-8 refused; 5-6 refused; 5 taken; 6 refused alone; 7-8 taken.
  EXPECT_EQ(transport->Sent().size(), 3u + 7u);
  EXPECT_EQ(Sent(6, "DiskNumber"), (TLines{"5", "6"}));
  EXPECT_TRUE(parts.Accepted()) << parts.Reason;
  EXPECT_EQ(parts.Failure, TPushFailure::None);
  EXPECT_EQ(parts.Sent, 8u);
  EXPECT_EQ(parts.Parked, 1u);
  EXPECT_EQ(parts.Marked, 7);
  EXPECT_EQ(parts.Answer.rfind(R"({"Result":0,)", 0), 0u) << "the caller hears that rows were taken: " << parts.Answer;
  EXPECT_EQ(rows.Column(marked), TLines{"7"});
  EXPECT_EQ(rows.Column("SELECT GKJL_PNO FROM ciGongKongJL WHERE GKJL_ISVESTRELUP IS NULL"), TLines{"6"});
  const TParkedRows parked(session.Journal().Folder());
  ASSERT_EQ(parked.Read().size(), 1u);
  EXPECT_EQ(parked.Read()[0].Key, "{O}/6");
  EXPECT_EQ(parked.Read()[0].Msg, "第6盘配比不合法");
  EXPECT_EQ(parked.Read()[0].Result, 1);
  EXPECT_NE(std::find(log.Lines().begin(), log.Lines().end(),
                      "WARNING SynProductionInfo: row {O}/6 was refused on its own and is parked until released: 第6盘配比不合法"),
            log.Lines().end());
  const auto journaled = session.Journal().Find({"SynProductionInfo", "{O}/6", "", "", 100});
  ASSERT_FALSE(journaled.empty());
  EXPECT_EQ(journaled[0].Attempt.Record, "parked");
  EXPECT_EQ(journaled[0].Attempt.Batch, parked.Read()[0].Batch);
  EXPECT_EQ(journaled[0].Attempt.Msg, "第6盘配比不合法");

  // The rest of the queue moves past the parked row, which counts as due no more.
  rows.Pot("{O}", 9, Stamp(3, 3600));
  RunPush(session.PushContext(), ProductionInfoKind());
  EXPECT_EQ(Sent(10, "DiskNumber"), TLines{"9"});
  EXPECT_EQ(CountDue(session.PushContext(), ProductionInfoKind()), 0);
  // Released once the platform takes it, it is reported with the next push.
  poisoned = "none";
  // An order's key names all its pots.
  EXPECT_EQ(ReleaseParked(test::State(), ProductionInfoKind(), "{o}", "a test").size(), 1u);
  EXPECT_TRUE(parked.Read().empty());
  EXPECT_EQ(CountDue(session.PushContext(), ProductionInfoKind()), 1);
  RunPush(session.PushContext(), ProductionInfoKind());
  EXPECT_EQ(Sent(11, "DiskNumber"), TLines{"6"});
  EXPECT_EQ(rows.Column(marked), TLines{"9"});

  // Quarantine=0: a refused batch is sent again whole, however often.
  WriteProfileValue(test::TestFolder() / "VestrelAutoService.cfg", "Service", "Quarantine", "0");
  for (int pot = 10; pot <= 12; ++pot) rows.Pot("{O}", pot, Stamp(4, 3600 + pot));
  poisoned = "11";
  for (int i = 0; i < 5; ++i) RunPush(session.PushContext(), ProductionInfoKind());
  EXPECT_EQ(transport->Sent().size(), 12u + 5u);
  EXPECT_EQ(Sent(16, "DiskNumber"), (TLines{"10", "11", "12"}));
  EXPECT_TRUE(parked.Read().empty());
}

// A platform that refuses every part refuses for a reason of its own: nothing is parked, a push
// sends a few parts beyond its batch and no more, only one push in four asks it in parts again,
// and a single due row (reports often come one at a time) is never parked by an outage.
TEST_F(Quarantine, APlatformRefusingEveryRowHasNoRowParked) {
  rows.Order("{O}", "一号楼", "城建公司", "C30", 1, "SC-1");
  for (int pot = 1; pot <= 50; ++pot) rows.Pot("{O}", pot, Stamp(2, 3600 + pot));
  transport->Respond = [](const TPlatformRequest&) { return std::string(R"({"Result":3,"Msg":"系统繁忙"})"); };
  for (int i = 0; i < 3; ++i) RunPush(session.PushContext(), ProductionInfoKind());
  TPushOutcome parts;
  RunPush(session.PushContext(), ProductionInfoKind(), &parts);
  EXPECT_EQ(transport->Sent().size(), 3u + 10u);  // 50, 25, 12, 6, 3, 1, 2, 1, 1, 3: then it stops
  EXPECT_TRUE(parts.Refused());
  EXPECT_EQ(parts.Parked, 0u);
  EXPECT_EQ(parts.Marked, -1);
  EXPECT_NE(parts.Reason.find("nothing is parked: 系统繁忙"), std::string::npos) << parts.Reason;
  EXPECT_TRUE(TParkedRows(session.Journal().Folder()).Read().empty());
  for (int i = 0; i < 3; ++i) RunPush(session.PushContext(), ProductionInfoKind());
  EXPECT_EQ(transport->Sent().size(), 13u + 3u) << "whole batches";
  RunPush(session.PushContext(), ProductionInfoKind());
  EXPECT_EQ(transport->Sent().size(), 16u + 10u) << "in parts again";

  rows.Exec("UPDATE ciGongKongJL SET GKJL_ISVESTRELUP=1 WHERE GKJL_PNO>1");
  for (int i = 0; i < 8; ++i) RunPush(session.PushContext(), ProductionInfoKind(), &parts);
  EXPECT_TRUE(parts.Refused());
  EXPECT_TRUE(TParkedRows(session.Journal().Folder()).Read().empty()) << "one due row alone is never parked";
  EXPECT_FALSE(test::State().Pushes().Activity.PushRecord("SynProductionInfo").LastSuccess) << "a push that took nothing is no success";
  transport->Wrapped(kAccepted);
  RunPush(session.PushContext(), ProductionInfoKind(), &parts);
  EXPECT_EQ(parts.Marked, 1) << "the platform back, the row is taken";
}

// A platform that asks to wait (429 or 503 with "Retry-After") has judged no row: however often it
// asks, nothing counts toward the stuck rule, nothing is parked or marked, and health hears until
// when it asked. A 503 without the header is an error answer as before.
TEST_F(Quarantine, APlatformAskingToWaitRefusesNoRow) {
  rows.Order("{O}", "一号楼", "城建公司", "C30", 1, "SC-1");
  for (int pot = 1; pot <= 4; ++pot) rows.Pot("{O}", pot, Stamp(2, 3600 + pot));
  test::TestClock().Set(TDateTime{2026, 12, 16, 10, 0, 0, 0});
  for (int i = 0; i < 5; ++i) {
    transport->Busy(i % 2 ? 503 : 429, "90");
    TPushOutcome busy;
    RunPush(session.PushContext(), ProductionInfoKind(), &busy);
    EXPECT_EQ(busy.Failure, TPushFailure::Busy) << busy.Reason;
    EXPECT_EQ(busy.RetryAfter, std::chrono::seconds(90));
    EXPECT_EQ(busy.Reason, std::string("the platform asked to wait 90 s (HTTP ") + (i % 2 ? "503" : "429") + ")");
    EXPECT_EQ(busy.Marked, -1);
  }
  EXPECT_EQ(test::State().Pushes().Refusals.Of("SynProductionInfo").InARow, 0);
  EXPECT_TRUE(TParkedRows(session.Journal().Folder()).Read().empty());
  const TPushRecord record = test::State().Pushes().Activity.PushRecord("SynProductionInfo");
  EXPECT_EQ(record.LastFailureKind, "busy");
  ASSERT_TRUE(record.WaitAsked);
  EXPECT_EQ(FormatDateTime(*record.WaitAsked), "2026-12-16 10:01:30");
  const auto journaled = session.Journal().Find({"SynProductionInfo", "", "", "", 1});
  ASSERT_EQ(journaled.size(), 1u);
  ASSERT_TRUE(journaled.front().Outcome);
  EXPECT_EQ(journaled.front().Outcome->Failure, "the platform asked to wait 90 s (HTTP 429)");
  EXPECT_EQ(journaled.front().Outcome->HttpStatus, 429);

  // Busy while a stuck batch goes in parts: the push as a whole was asked to wait.
  for (int i = 0; i < 3; ++i) {
    transport->Wrapped(R"({"Result":1,"Msg":"数据校验失败"})");
    RunPush(session.PushContext(), ProductionInfoKind());
  }
  ASSERT_EQ(test::State().Pushes().Refusals.Of("SynProductionInfo").InARow, 3) << "the next push goes in parts";
  transport->Busy(429, "60");
  TPushOutcome parts;
  RunPush(session.PushContext(), ProductionInfoKind(), &parts);
  EXPECT_EQ(parts.Failure, TPushFailure::Busy) << parts.Reason;
  EXPECT_EQ(parts.RetryAfter, std::chrono::seconds(60));
  EXPECT_EQ(test::State().Pushes().Refusals.Of("SynProductionInfo").InARow, 3);
  EXPECT_TRUE(TParkedRows(session.Journal().Folder()).Read().empty());

  transport->Answer(503, "Service Unavailable");
  TPushOutcome down;
  RunPush(session.PushContext(), ProductionInfoKind(), &down);
  EXPECT_EQ(down.Failure, TPushFailure::Answer);
  EXPECT_FALSE(down.RetryAfter);

  transport->Wrapped(kAccepted);
  TPushOutcome taken;
  RunPush(session.PushContext(), ProductionInfoKind(), &taken);
  EXPECT_EQ(taken.Marked, 4);
  EXPECT_FALSE(test::State().Pushes().Activity.PushRecord("SynProductionInfo").WaitAsked);
}

// An outage midway through a batch sent in parts parks nothing refused after the platform's last
// take, and the push stops asking a few parts later; the rows not taken stay due.
TEST_F(Quarantine, AnOutageWhileSendingInPartsParksNothingAfterIt) {
  rows.Order("{O}", "一号楼", "城建公司", "C30", 1, "SC-1");
  for (int pot = 1; pot <= 64; ++pot) rows.Pot("{O}", pot, Stamp(2, 3600 + pot));
  size_t taken = 0;
  transport->Respond = [&](const TPlatformRequest& request) {
    const auto data = ParseJson(request.Query[1].second);
    const size_t n = data->Find("rows")->Items().size();
    // Batches of more than 12 refused; the first 12 rows taken, then the platform is down.
    if (taken >= 12 || n > 12) return std::string(R"({"Result":1,"Msg":"系统繁忙"})");
    taken += n;
    return kAccepted;
  };
  for (int i = 0; i < 3; ++i) RunPush(session.PushContext(), ProductionInfoKind());
  const size_t before = transport->Sent().size();
  TPushOutcome parts;
  RunPush(session.PushContext(), ProductionInfoKind(), &parts);
  EXPECT_EQ(parts.Marked, 12);
  EXPECT_EQ(parts.Parked, 0u);
  EXPECT_TRUE(TParkedRows(session.Journal().Folder()).Read().empty());
  // 50, 25, 12 taken; then ten parts without a take (ceil(log2 50) + 4) and no more.
  EXPECT_EQ(transport->Sent().size() - before, 3u + 10u);
  EXPECT_EQ(CountDue(session.PushContext(), ProductionInfoKind()), 52);
}

// The parked list cannot be written while a batch goes in parts: the rows taken are marked, and
// the caller, health and the log say that the refused ones were not parked and why.
TEST_F(Quarantine, RowsThatCannotBeParkedAreSaidSo) {
  rows.Order("{O}", "一号楼", "城建公司", "C30", 1, "SC-1");
  for (int pot = 1; pot <= 4; ++pot) rows.Pot("{O}", pot, Stamp(2, 3600 + pot));
  transport->Respond = [&](const TPlatformRequest& request) {
    const auto data = ParseJson(request.Query[1].second);
    for (const TJson& row : data->Find("rows")->Items()) {
      if (MemberText(*row.Find("DiskNumber")) == "1") return std::string(R"({"Result":1,"Msg":"第1盘不合法"})");
    }
    return kAccepted;
  };
  for (int i = 0; i < 3; ++i) RunPush(session.PushContext(), ProductionInfoKind());
  const TParkedRows parked(session.Journal().Folder());
  // The list's replacement cannot be made: its temporary file's name is taken by a folder.
  std::filesystem::create_directories(ReplacementTempPath(parked.StateFile()) / "x");
  TPushOutcome parts;
  const std::string answer = RunPush(session.PushContext(), ProductionInfoKind(), &parts);
  EXPECT_EQ(parts.Failure, TPushFailure::Parking);
  EXPECT_EQ(parts.Marked, 3);
  EXPECT_EQ(rows.Column("SELECT count(*) FROM ciGongKongJL WHERE GKJL_ISVESTRELUP=1"), TLines{"3"});
  EXPECT_NE(parts.Reason.find("3 rows taken and marked, but 1 rows the platform refused on their own could not be parked"),
            std::string::npos) << parts.Reason;
  EXPECT_EQ(answer, R"({"Result":0,"Msg":"\u4E0A\u4F20\u6210\u529F\uFF1B\u53E6\u6709)"
                    R"(1\u6761\u8BB0\u5F55\u88AB\u5E73\u53F0\u62D2\u6536\u4E14\u65E0\u6CD5\u6682\u505C)"
                    R"(\uFF0C\u4E0B\u6B21\u4ECD\u4F1A\u53D1\u9001\uFF08\u89C1\u65E5\u5FD7\uFF09","Marked":3,"NotParked":1})");
  EXPECT_EQ(test::State().Pushes().Activity.PushRecord("SynProductionInfo").Failing, parts.Reason);
  std::filesystem::remove_all(ReplacementTempPath(parked.StateFile()));
}

// At the bound of parked rows the kind stops and says why, rather than growing its selection.
TEST_F(Quarantine, AKindWithAsManyParkedRowsAsItMayStops) {
  rows.Order("{O}", "一号楼", "城建公司", "C30", 1, "SC-1");
  rows.Pot("{O}", 1, Stamp(2, 3600));
  TParkedRows parked(session.Journal().Folder());
  for (size_t i = 0; i + 1 < kParkedBound; ++i) {
    TParkedRow row;
    row.Kind = "SynProductionInfo";
    row.Key = "{X}/" + std::to_string(i);
    row.Fields = ParkedFields({TField{"", TFieldKind::String, false, "{X}", 0}, TField{"", TFieldKind::Integer, false, std::to_string(i), 0}});
    parked.Park(row);
  }
  transport->Wrapped(kAccepted);
  TPushOutcome one;
  RunPush(session.PushContext(), ProductionInfoKind(), &one);  // 199 parked rows are left out of the statement
  EXPECT_EQ(one.Marked, 1) << one.Reason;

  TParkedRow last;
  last.Kind = "SynProductionInfo";
  last.Key = "{X}/last";
  parked.Park(last);
  rows.Pot("{O}", 2, Stamp(2, 7200));
  test::TLogWatch log;
  TPushOutcome stopped;
  EXPECT_EQ(RunPush(session.PushContext(), ProductionInfoKind(), &stopped), "");
  EXPECT_EQ(transport->Sent().size(), 1u);
  EXPECT_EQ(stopped.Failure, TPushFailure::Quarantine);
  EXPECT_EQ(stopped.Reason, "200 rows of SynProductionInfo are parked, the most there may be; nothing more is sent until "
                            "rows are released (--release SynProductionInfo KEY|all)");
  EXPECT_EQ(log.Lines(), TLines{"WARNING SynProductionInfo: nothing sent: " + stopped.Reason});
}

}  // namespace
}  // namespace vestrel
