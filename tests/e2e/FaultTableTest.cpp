// The delivery promise as a whole: a backlog of pot records drained to empty through the real
// program while the platform stand-in and the database misbehave one way after another. No row may
// be lost, none marked that the platform did not take, and a row may reach the platform twice only
// when an answer to a batch holding it was lost on the way back.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <set>

#include "BuildSettings.h"
#include "PlatformSim.h"
#include "support/PlantDb.h"
#include "support/ProgramFixture.h"

namespace vestrel {
namespace {

using namespace std::chrono_literals;

class FaultTable : public test::TProgramTest {
 protected:
  std::unique_ptr<TOdbcConnection> Db() {
    return std::make_unique<TOdbcConnection>(plant::SqliteConnectionString(PathToUtf8(folder / "plant.db"), false),
                                             10, TSqlDialect::Sqlite);
  }
  std::set<std::string> MarkedPots() {
    auto db = Db();
    TOdbcQuery query(*db);
    query.SetSql("SELECT GKJL_PNO || '|' || GKJL_生产时间 FROM ciGongKongJL WHERE GKJL_ISVESTRELUP=1");
    query.Open();
    std::set<std::string> keys;
    for (; !query.Eof(); query.Next()) keys.insert(query.Fields()[0].Text);
    return keys;
  }
  void Login() {
    const auto reply = test::Post(port, "/GetToken", "Content-Type: application/x-www-form-urlencoded\r\n",
                                  "loginId=plant01&passWord=secret");
    ASSERT_NE(reply.Body.find("\"Result\":0"), std::string::npos) << reply.Body;
  }
};

// A pot record as the platform sees it: its disk number and production time (unique in the seed;
// the key columns themselves are not sent).
std::string PotKey(const TJson& row) {
  const TJson* disk = row.Find("DiskNumber");
  const TJson* time = row.Find("ProductionDate");
  return (disk ? MemberText(*disk) : "?") + "|" + (time ? MemberText(*time) : "?");
}

TEST_F(FaultTable, DrainThroughEveryFault) {
  const plant::TSeedCounts counts = Seed(2000);
  ASSERT_GE(counts.DuePots, 900);
  const std::set<std::string> markedBefore = MarkedPots();
  sim::TSimOptions options;
  options.Port = VESTREL_PLATFORM_PORT;
  options.Accounts = {{"plant01", "secret"}};
  sim::TPlatformSim platform(options);
  platform.Start();
  auto program = Start();
  ASSERT_TRUE(Listening(*program));
  Login();

  const std::string op = "SynProductionInfo";
  auto push = [&] { return test::Post(port, "/" + op); };
  auto requestsOf = [&] {
    size_t n = 0;
    for (const auto& r : platform.Requests()) n += r.Operation == op;
    return n;
  };

  struct TStep {
    const char* Name;
    bool LosesAnswer;  // the platform may take the batch while the program never learns it did
    std::function<void()> Run;
  };
  const TStep steps[] = {
      {"HTTP 500", false, [&] { platform.Misbehave(op, sim::TSimMode::Http500); push(); }},
      {"garbage body", false, [&] { platform.Misbehave(op, sim::TSimMode::Garbage); push(); }},
      {"reset before taking", false, [&] { platform.Misbehave(op, sim::TSimMode::Reset); push(); }},
      {"reset after taking", true, [&] { platform.Misbehave(op, sim::TSimMode::TakenReset); push(); }},
      {"用户未登录或已超时", false,
       [&] {
         platform.Misbehave(op, sim::TSimMode::NotLoggedIn);
         push();
         Login();
       }},
      {"answer after the read time-out", true,
       [&] {
         const size_t taken = platform.Rows(op).size();
         platform.Misbehave(op, sim::TSimMode::Slow, 1, 21000ms);  // the program waits 20 s
         push();
         EXPECT_TRUE(test::WaitUntil([&] { return platform.Rows(op).size() > taken; }, 5s));
       }},
      {"mark refused by the database", true,
       [&] {
         test::ExecSql(*Db(), "CREATE TRIGGER refuse_marks BEFORE UPDATE OF GKJL_ISVESTRELUP ON ciGongKongJL "
                              "BEGIN SELECT RAISE(ABORT, 'marks refused'); END");
         push();
         test::ExecSql(*Db(), "DROP TRIGGER refuse_marks");
       }},
      {"SIGKILL while the platform holds a batch", true,
       [&] {
         const size_t asked = requestsOf();
         const size_t taken = platform.Rows(op).size();
         platform.Misbehave(op, sim::TSimMode::Slow, 1, 2000ms);
         std::thread client([&] { push(); });
         EXPECT_TRUE(test::WaitUntil([&] { return requestsOf() > asked; }, 10s));
         program->Signal(SIGKILL);
         program->Wait(10s);
         client.join();
         EXPECT_TRUE(test::WaitUntil([&] { return platform.Rows(op).size() > taken; }, 5s));
         program = Start();
         ASSERT_TRUE(Listening(*program));
         Login();
       }},
      {"two calls at once", false,
       [&] {
         std::thread other([&] { push(); });
         push();
         other.join();
       }},
  };

  // Between the faults, one ordinary batch each; then the rest of the backlog.
  std::map<std::string, int> sent;
  std::set<std::string> answerLost;
  auto account = [&](size_t from, bool lost) {
    const auto rows = platform.Rows(op);
    for (size_t i = from; i < rows.size(); ++i) {
      const std::string key = PotKey(rows[i]);
      ++sent[key];
      if (lost) answerLost.insert(key);
    }
    return rows.size();
  };
  size_t seen = 0;
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.Name);
    step.Run();
    platform.ClearMisbehaviour();
    seen = account(seen, step.LosesAnswer);
    EXPECT_EQ(push().Status, 200);
    seen = account(seen, false);
  }
  for (int call = 0; call < 100 && !push().Body.empty(); ++call) {
  }
  account(seen, false);

  const std::set<std::string> marked = MarkedPots();
  std::set<std::string> newlyMarked;
  for (const auto& key : marked) {
    if (!markedBefore.count(key)) newlyMarked.insert(key);
  }
  int markedUntaken = 0, takenUnmarked = 0, repeats = 0, repeatsWithoutLostAnswer = 0;
  for (const auto& key : newlyMarked) markedUntaken += sent.count(key) == 0;
  for (const auto& [key, times] : sent) {
    takenUnmarked += newlyMarked.count(key) == 0;
    if (times > 1) {
      ++repeats;
      repeatsWithoutLostAnswer += answerLost.count(key) == 0;
    }
  }
  const int taken = static_cast<int>(sent.size());
  const int lost = counts.DuePots - static_cast<int>(newlyMarked.size() - markedUntaken);
  std::printf("\n  rows due                                   %5d\n"
              "  rows taken by the platform                 %5d\n"
              "  rows lost                                  %5d  (must be 0)\n"
              "  rows marked the platform never took        %5d  (must be 0)\n"
              "  rows taken but left unmarked               %5d  (must be 0)\n"
              "  rows sent twice                            %5d\n"
              "    of them after a lost answer              %5d\n"
              "    of them without one                      %5d  (must be 0)\n\n",
              counts.DuePots, taken, lost, markedUntaken, takenUnmarked, repeats, repeats - repeatsWithoutLostAnswer,
              repeatsWithoutLostAnswer);
  EXPECT_EQ(taken, counts.DuePots);
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(markedUntaken, 0);
  EXPECT_EQ(takenUnmarked, 0);
  EXPECT_EQ(repeatsWithoutLostAnswer, 0);
  EXPECT_GT(repeats, 0);  // the faults that lose answers did make the platform take rows twice
  program->Signal(SIGTERM);
  EXPECT_EQ(program->Wait(10s), 0);
  platform.Stop();
}

}  // namespace
}  // namespace vestrel

#endif
