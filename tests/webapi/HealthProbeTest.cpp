// The database side of health: a database that takes a connection but answers no count is not
// answering, and only a probe left waiting on it says "no answer" (old values nobody asked for
// do not).
#include <gtest/gtest.h>

#include <memory>

#include "support/PlantDb.h"
#include "support/TestEnv.h"
#include "push/PushOutcome.h"
#include "sync/SessionFactory.h"
#include "webapi/HealthProbe.h"

namespace vestrel {
namespace {

using namespace std::chrono_literals;

TEST(HealthProbe, ACountThatFailsIsTheDatabaseNotAnswering) {
  test::UsePlantDbAsDatabase();
  const TProbeValues up = std::make_shared<THealthProbe>(ProgramSessions(test::State()))->Get();
  ASSERT_TRUE(up.Valid);
  EXPECT_TRUE(up.DatabaseUp) << up.DatabaseError;
  EXPECT_EQ(up.Due.size(), 3u);

  // The pots' table gone, as a locked or failing database refuses a count.
  test::ExecSql(*test::OpenPlantDb(), "DROP TABLE ciGongKongJL");
  const TProbeValues failing = std::make_shared<THealthProbe>(ProgramSessions(test::State()))->Get();
  ASSERT_TRUE(failing.Valid);
  EXPECT_FALSE(failing.DatabaseUp);
  EXPECT_NE(failing.DatabaseError, "");
  EXPECT_TRUE(AwaitDatabaseProbes(5s));
}

// A push that failed on the database after the probe answered: not answering, until a probe
// after it answers again.
TEST(HealthProbe, APushFailedOnTheDatabaseAfterTheProbeIsNoAnswer) {
  TProbeValues values;
  values.Valid = true;
  values.DatabaseUp = true;
  values.At = std::chrono::steady_clock::now();
  TPushActivity activity(test::TestClock());
  EXPECT_TRUE(JudgedWith(values, activity).DatabaseUp);
  TPushOutcome locked;
  locked.Sent = 0;
  locked.EndBecause(TPushFailure::Selection, "the selection failed: database is locked");
  activity.RecordPush("SynProductionInfo", locked);
  const TProbeValues judged = JudgedWith(values, activity);
  EXPECT_FALSE(judged.DatabaseUp);
  EXPECT_EQ(judged.DatabaseError, "a push failed on the database: the selection failed: database is locked");
  values.At = std::chrono::steady_clock::now() + 1s;  // a probe after it
  EXPECT_TRUE(JudgedWith(values, activity).DatabaseUp);
}

TEST(HealthProbe, OnlyAProbeLeftWaitingMeansNoAnswer) {
  const auto now = std::chrono::steady_clock::now();
  TProbeValues values;
  values.Valid = true;
  values.At = now - 1h;  // old values: nobody asked for a while
  EXPECT_FALSE(values.NotAnswering(now));
  values.ProbingSince = now - 8s;
  EXPECT_FALSE(values.NotAnswering(now)) << "a probe under way for a moment";
  values.ProbingSince = now - 12s;
  std::chrono::seconds waited{0};
  EXPECT_TRUE(values.NotAnswering(now, &waited));
  EXPECT_EQ(waited, 12s);
}

}  // namespace
}  // namespace vestrel
