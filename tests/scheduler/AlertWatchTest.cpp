// What the alert watch takes as holding, from what the program knows.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "scheduler/AlertWatch.h"
#include "support/TestEnv.h"
#include "push/PushOutcome.h"

namespace vestrel {
namespace {

// A journal record of the given type, its texts taken as strings (mingw's g++ 12 warns falsely of
// a short literal assigned to a string member).
TJournalRecord Record(const TDateTime& time, const std::string& type, const std::string& kind, const std::string& batch,
                      const std::vector<std::string>& keys) {
  TJournalRecord record;
  record.Time = time;
  record.Record = type;
  record.Kind = kind;
  record.Batch = batch;
  record.Keys = keys;
  return record;
}

// Each state the watch can say, entered from what the program records, on the test's clock: the
// ones that wait for their minutes hold only once the clock has gone that far, not a minute before.
TEST(AlertConditions, EachStateHoldsFromWhatTheProgramRecords) {
  const TAlertSettings settings;  // behind after 120 minutes, down after 30
  const struct {
    const char* Name;
    std::function<void(TProgramState&, TProbeValues&)> Given;
    int WaitMinutes;  // how long the clock must go on before it holds (0: at once)
    TAlertState Expected;
    const char* Kind;
    const char* Detail;  // a part of what it says
  } cases[] = {
      {"behind",
       [](TProgramState& state, TProbeValues& values) {
         values.Oldest["SynCheckData"] = state.Clock().Now();
       },
       120, TAlertState::Behind, "SynCheckData", "2026-12-18 08:00:00"},
      {"stuck",
       [](TProgramState& state, TProbeValues&) {
         TPushOutcome refused;
         refused.FirstRow = "7/1";
         refused.Result = 1;
         refused.Msg = "盘号重复";
         refused.EndBecause(TPushFailure::Refused, "refused by the platform (Result 1): 盘号重复");
         for (int i = 0; i < 3; ++i) state.Pushes().Refusals.Record("SynProductionInfo", refused);
       },
       0, TAlertState::Stuck, "SynProductionInfo", "7/1，平台原因：盘号重复"},
      {"parked",
       [](TProgramState& state, TProbeValues&) {
         TParkedRow row;
         row.Time = state.Clock().Now();
         row.Kind = "SynProductionData";
         row.Key = "11";
         row.Msg = "数据错误";
         state.Parked().Park(row);
       },
       0, TAlertState::Parked, "SynProductionData", "1 条，平台原因：数据错误"},
      {"failing",
       [](TProgramState& state, TProbeValues&) {
         TPushOutcome failed;
         failed.EndBecause(TPushFailure::Selection, "the selection failed: no such column");
         state.Pushes().Activity.RecordPush("SynCheckData", failed);
       },
       0, TAlertState::Failing, "SynCheckData", "no such column"},
      {"platform down",
       [](TProgramState& state, TProbeValues&) { state.PlatformSeen().Failed("Socket Error # 10061 Connection refused."); },
       30, TAlertState::PlatformDown, "", "10061"},
      {"login refused",
       [](TProgramState& state, TProbeValues&) { state.Activity().RecordLogin(false, "用户名或密码错误"); },
       0, TAlertState::LoginRefused, "", "用户名或密码错误"},
      {"database down",
       [](TProgramState&, TProbeValues& values) {
         values.DatabaseUp = false;
         values.DatabaseError = "连接数据库(Database)失败!";
       },
       30, TAlertState::DatabaseDown, "", "连接数据库(Database)失败!"},
      {"clock off",
       [](TProgramState& state, TProbeValues&) {
         // The platform's clock 10 minutes ahead of this PC's.
         state.PlatformSeen().Answered(200, "Fri, 18 Dec 2026 08:10:00 GMT",
                                       std::chrono::system_clock::from_time_t(1797581400 - 600));
       },
       0, TAlertState::ClockOff, "", "秒"},
      {"settings rejected",
       [](TProgramState& state, TProbeValues&) {
         test::WriteBytes(state.Config().ConfigFileName(), "[Schedule]\r\nEverySeconds=60\r\n");
         state.Config().HoldSettings();
         test::WriteBytes(state.Config().ConfigFileName(), "[Schedule]\r\nEverySeconds=soon\r\n");
         state.Reloads().Reload("the test");
       },
       10, TAlertState::SettingsRejected, "", "[Schedule] EverySeconds: not a whole number above 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TestClock().Set(TDateTime{2026, 12, 18, 8, 0, 0, 0});
    const std::filesystem::path folder = test::TestFolder() / c.Name;
    std::filesystem::create_directories(folder);
    TProgramState state(folder / "VestrelAutoService", test::TestClock());
    const TAlertStates alerts;
    TProbeValues values;
    values.Valid = true;
    values.At = std::chrono::steady_clock::now();
    values.DatabaseUp = true;
    c.Given(state, values);
    std::optional<TDateTime> databaseDownSince;
    const auto holds = [&] {
      values.At = std::chrono::steady_clock::now();  // a fresh probe: the database answered (or said why not)
      const std::vector<TAlertCondition> holding = AlertConditions(state, alerts, values, settings, databaseDownSince);
      return std::find_if(holding.begin(), holding.end(), [&](const TAlertCondition& h) {
        return h.State == c.Expected && h.Kind == c.Kind && h.Detail.find(c.Detail) != std::string::npos;
      }) != holding.end();
    };
    if (c.WaitMinutes > 0) {
      EXPECT_FALSE(holds()) << "at once";
      test::TestClock().Advance(std::chrono::minutes(c.WaitMinutes - 1));
      EXPECT_FALSE(holds()) << "a minute early";
      test::TestClock().Advance(std::chrono::minutes(1));
    }
    EXPECT_TRUE(holds());
  }
}

// A journal that cannot be written stops every kind: that is one message, not also "behind" and
// "failing" for each kind that follows from it.
TEST(AlertConditions, AJournalNotWritableIsOneCauseNotThree) {
  std::filesystem::create_directories(test::TestFolder() / "full");
  test::WriteBytes(test::TestFolder() / "full" / "journal", "a file where the folder should be");
  TProgramState state(test::TestFolder() / "full" / "VestrelAutoService", test::TestClock());
  const TAlertStates alerts;
  const TJournalRecord record = Record(state.Clock().Now(), "attempt", "SynProductionInfo", "", {});
  EXPECT_THROW(state.Journal().Append(record), EJournalError);
  TPushOutcome failed;
  failed.EndBecause(TPushFailure::Journal, "the delivery journal cannot be written: no room");
  state.Pushes().Activity.RecordPush("SynProductionInfo", failed);
  TProbeValues values;
  values.Valid = true;
  values.At = std::chrono::steady_clock::now();
  values.DatabaseUp = true;
  values.Oldest["SynProductionInfo"] = AddMillis(state.Clock().Now(), -5 * 3600 * 1000LL);
  const TAlertSettings settings;
  std::optional<TDateTime> databaseDownSince;

  std::vector<TAlertCondition> holding = AlertConditions(state, alerts, values, settings, databaseDownSince);
  ASSERT_EQ(holding.size(), 1u);
  EXPECT_EQ(holding[0].State, TAlertState::JournalUnwritable);

  // Once the journal is written again, the kind's own states are said as before.
  std::filesystem::remove(test::TestFolder() / "full" / "journal");
  state.Journal().Append(record);
  holding = AlertConditions(state, alerts, values, settings, databaseDownSince);
  ASSERT_EQ(holding.size(), 2u);
  EXPECT_EQ(holding[0].State, TAlertState::Behind);
  EXPECT_EQ(holding[1].State, TAlertState::Failing);
}

// A parked list that lost rows the journal holds parked stops their kind: said as the kind
// failing, naming the file, even before a push of it has run.
TEST(AlertConditions, AParkedListThatLostRowsIsTheKindFailing) {
  TProgramState& state = test::State();
  const TAlertStates alerts;
  state.Journal().Append(Record(state.Clock().Now(), "parked", "SynCheckData", "20261218-080000-42-1", {"T-1"}));
  TProbeValues values;
  const TAlertSettings settings;
  std::optional<TDateTime> databaseDownSince;
  const std::vector<TAlertCondition> holding = AlertConditions(state, alerts, values, settings, databaseDownSince);
  ASSERT_EQ(holding.size(), 1u);
  EXPECT_EQ(holding[0].State, TAlertState::Failing);
  EXPECT_EQ(holding[0].Kind, "SynCheckData");
  EXPECT_NE(holding[0].Detail.find("VestrelParked.state lacks 1 parked rows of SynCheckData"), std::string::npos)
      << holding[0].Detail;
}

}  // namespace
}  // namespace vestrel
