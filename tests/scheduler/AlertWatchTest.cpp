// What the alert watch takes as holding, from what the program knows.
#include <gtest/gtest.h>

#include <filesystem>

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

// A journal that cannot be written stops every kind: that is one message, not also "behind" and
// "failing" for each kind that follows from it.
TEST(AlertConditions, AJournalNotWritableIsOneCauseNotThree) {
  std::filesystem::create_directories(test::TestFolder() / "full");
  test::WriteBytes(test::TestFolder() / "full" / "journal", "a file where the folder should be");
  TProgramState state(test::TestFolder() / "full" / "VestrelAutoService", test::TestClock());
  const TJournalRecord record = Record(state.Clock().Now(), "attempt", "SynProductionInfo", "", {});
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
  state.Journal().Append(Record(state.Clock().Now(), "parked", "SynCheckData", "20261218-080000-42-1", {"T-1"}));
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
