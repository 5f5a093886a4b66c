// The catch-up rate health shows: rows taken a minute over the last 15 minutes, or over the
// minutes seen when the program has run for less.
#include <gtest/gtest.h>

#include "os/DateTime.h"
#include "support/TestEnv.h"
#include "push/PushActivity.h"
#include "push/PushOutcome.h"

namespace vestrel {
namespace {

using namespace std::chrono_literals;

TEST(PushActivity, TheRateIsTakenOverTheTimeActuallySeen) {
  test::TestClock().Set(*ParseDateTime("2026-12-18 08:00:00"));
  TPushActivity activity(test::TestClock());
  TPushOutcome taken;
  taken.Sent = 50;
  taken.Result = 0;
  // Within the first minute a minute is the least time a rate is taken over.
  activity.RecordPush("SynProductionInfo", taken);
  test::TestClock().Advance(20s);
  EXPECT_DOUBLE_EQ(activity.RowsPerMinute("SynProductionInfo"), 50.0);
  // 200 rows in the first 250 s (at 0, 62.5, 125 and 187.5 s): 48 a minute, not 200 over 15 minutes.
  test::TestClock().Advance(42500ms);
  for (int i = 0; i < 3; ++i) {
    activity.RecordPush("SynProductionInfo", taken);
    test::TestClock().Advance(62500ms);
  }
  EXPECT_NEAR(activity.RowsPerMinute("SynProductionInfo"), 48.0, 0.01);
  EXPECT_DOUBLE_EQ(activity.RowsPerMinute("SynCheckData"), 0.0);
  // Long after the start the window is 15 minutes: the batches of the last 15 minutes only.
  test::TestClock().Advance(30min);
  activity.RecordPush("SynProductionInfo", taken);
  EXPECT_NEAR(activity.RowsPerMinute("SynProductionInfo"), 50.0 / 15.0, 0.01);
}

}  // namespace
}  // namespace vestrel
