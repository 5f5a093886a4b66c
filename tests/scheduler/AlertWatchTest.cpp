// What the alert watch takes as holding, from what the program knows.
#include <gtest/gtest.h>

#include <filesystem>

#include "scheduler/AlertWatch.h"
#include "support/TestEnv.h"
#include "sync/PushOutcome.h"

namespace vestrel {
namespace {

// A journal that cannot be written stops every kind: that is one message, not also "behind" and
// "failing" for each kind that follows from it.
TEST(AlertConditions, AJournalNotWritableIsOneCauseNotThree) {
  std::filesystem::create_directories(test::TestFolder() / "full");
  test::WriteBytes(test::TestFolder() / "full" / "journal", "a file where the folder should be");
  TProgramState state(test::TestFolder() / "full" / "VestrelAutoService", test::TestClock());
  TJournalRecord record;
  record.Time = state.Clock().Now();
  record.Record = "attempt";
  record.Kind = "SynProductionInfo";
  EXPECT_THROW(state.Journal().Append(record), EJournalError);
  TPushOutcome failed;
  failed.EndBecause(TPushFailure::Journal, "the delivery journal cannot be written: no room");
  state.Activity().RecordPush("SynProductionInfo", failed);
  TProbeValues values;
  values.Valid = true;
  values.At = std::chrono::steady_clock::now();
  values.DatabaseUp = true;
  values.Oldest["SynProductionInfo"] = AddMillis(state.Clock().Now(), -5 * 3600 * 1000LL);
  const TAlertSettings settings;
  std::optional<TDateTime> databaseDownSince;

  std::vector<TAlertCondition> holding = AlertConditions(state, values, settings, databaseDownSince);
  ASSERT_EQ(holding.size(), 1u);
  EXPECT_EQ(holding[0].State, TAlertState::JournalUnwritable);

  // Once the journal is written again, the kind's own states are said as before.
  std::filesystem::remove(test::TestFolder() / "full" / "journal");
  state.Journal().Append(record);
  holding = AlertConditions(state, values, settings, databaseDownSince);
  ASSERT_EQ(holding.size(), 2u);
  EXPECT_EQ(holding[0].State, TAlertState::Behind);
  EXPECT_EQ(holding[1].State, TAlertState::Failing);
}

// A parked list that lost rows the journal holds parked stops their kind: said as the kind
// failing, naming the file, even before a push of it has run.
TEST(AlertConditions, AParkedListThatLostRowsIsTheKindFailing) {
  TProgramState& state = test::State();
  TJournalRecord parked;
  parked.Time = state.Clock().Now();
  parked.Record = "parked";
  parked.Kind = "SynCheckData";
  parked.Batch = "b";
  parked.Keys = {"T-1"};
  state.Journal().Append(parked);
  TProbeValues values;
  const TAlertSettings settings;
  std::optional<TDateTime> databaseDownSince;
  const std::vector<TAlertCondition> holding = AlertConditions(state, values, settings, databaseDownSince);
  ASSERT_EQ(holding.size(), 1u);
  EXPECT_EQ(holding[0].State, TAlertState::Failing);
  EXPECT_EQ(holding[0].Kind, "SynCheckData");
  EXPECT_NE(holding[0].Detail.find("VestrelParked.state lacks 1 parked rows of SynCheckData"), std::string::npos)
      << holding[0].Detail;
}

}  // namespace
}  // namespace vestrel
