// The one view health, the metrics and the alert watch take of the program: what it judges of each
// kind from the parked list, the refusals and the probe.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "push/PushOutcome.h"
#include "support/TestEnv.h"
#include "webapi/ProgramView.h"

namespace vestrel {
namespace {

using namespace std::chrono_literals;

TParkedRow Parked(const TDateTime& time, const std::string& kind, const std::string& key) {
  TParkedRow row;
  row.Time = time;
  row.Kind = kind;
  row.Key = key;
  row.Msg = std::string("数据错误");
  return row;
}

const TKindView& Of(const TProgramView& view, const std::string& kind) {
  for (const TKindView& k : view.Kinds) {
    if (k.Kind->Operation == kind) return k;
  }
  throw std::logic_error("no kind " + kind);
}

// A parked list that cannot be read as a whole is read kind by kind: the kind it lost rows of says
// why, the others keep their rows; a kind at the bound is full only with the quarantine on.
TEST(ProgramView, ParkedRowsAreJudgedPerKind) {
  TProgramState& state = test::State();
  const TDateTime now = state.Clock().Now();
  // The journal holds a row of SynCheckData parked that the list lacks.
  TJournalRecord lost;
  lost.Time = now;
  lost.Record = std::string("parked");
  lost.Kind = std::string("SynCheckData");
  lost.Batch = std::string("20261218-080000-42-1");
  lost.Keys = {"T-1"};
  state.Journal().Append(lost);
  for (size_t i = 0; i < kParkedBound; ++i) state.Parked().Park(Parked(now, "SynProductionInfo", std::to_string(i)));
  state.Parked().Park(Parked(now, "SynProductionData", "9"));

  const TProbeValues values;
  const TProgramView view = ViewProgram(state, values, std::chrono::steady_clock::now());
  EXPECT_NE(view.ParkedError, "");
  EXPECT_NE(Of(view, "SynCheckData").ParkedError.find("lacks 1 parked rows of SynCheckData"), std::string::npos)
      << Of(view, "SynCheckData").ParkedError;
  EXPECT_EQ(Of(view, "SynProductionInfo").ParkedError, "");
  EXPECT_EQ(Of(view, "SynProductionInfo").Parked.size(), kParkedBound);
  EXPECT_TRUE(Of(view, "SynProductionInfo").ParkedFull(true));
  EXPECT_EQ(Of(view, "SynProductionData").Parked.size(), 1u);
  EXPECT_FALSE(Of(view, "SynProductionData").ParkedFull(true));
  EXPECT_TRUE(view.AnyStuck(true));
  EXPECT_FALSE(Of(view, "SynProductionInfo").ParkedFull(false))
      << "the quarantine off: a full list stops nothing";
}

// The backlog is known only from a probe that is not stale; a kind refused kStuckAfter times in a
// row on the same first row is stuck, and a push that failed here makes it failing.
TEST(ProgramView, BacklogStuckAndFailing) {
  TProgramState& state = test::State();
  const auto steadyNow = std::chrono::steady_clock::now();
  TProbeValues values;
  values.Valid = true;
  values.At = steadyNow;
  values.DatabaseUp = true;
  values.Due["SynCheckData"] = 4;
  values.Oldest["SynCheckData"] = state.Clock().Now();
  TPushOutcome refused;
  refused.FirstRow = std::string("7/1");
  refused.Result = 1;
  refused.EndBecause(TPushFailure::Refused, "refused by the platform (Result 1)");
  for (int i = 0; i < kStuckAfter - 1; ++i) state.Pushes().Refusals.Record("SynProductionData", refused);
  TPushOutcome failed;
  failed.EndBecause(TPushFailure::Mark, "the mark failed: disk I/O error");
  state.Pushes().Activity.RecordPush("SynProductionInfo", failed);

  TProgramView view = ViewProgram(state, values, steadyNow);
  EXPECT_EQ(Of(view, "SynCheckData").Due, 4);
  EXPECT_TRUE(Of(view, "SynCheckData").OldestDue.has_value());
  EXPECT_FALSE(Of(view, "SynProductionInfo").Due.has_value()) << "not counted";
  EXPECT_FALSE(Of(view, "SynProductionData").Stuck);
  EXPECT_TRUE(Of(view, "SynProductionInfo").Failing());
  EXPECT_TRUE(view.AnyFailing());

  state.Pushes().Refusals.Record("SynProductionData", refused);
  values.ProbingSince = steadyNow;  // a probe left waiting on the database ever since
  view = ViewProgram(state, values, steadyNow + kProbeNoAnswerAfter + 1s);
  EXPECT_TRUE(Of(view, "SynProductionData").Stuck);
  EXPECT_TRUE(view.AnyStuck(true));
  EXPECT_FALSE(view.Database.Known());
  EXPECT_FALSE(Of(view, "SynCheckData").Due.has_value()) << "a stale probe says nothing of now";
  EXPECT_FALSE(Of(view, "SynCheckData").OldestDue.has_value());
}

}  // namespace
}  // namespace vestrel
