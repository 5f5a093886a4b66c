// The schedule's rounds driven step by step on the test's clock: what each round's end plans next
// (the interval, Retry-After, the back-off, the hours), with the plant database and a scripted
// platform, and no waiting.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "push/PushFixture.h"
#include "scheduler/PushSchedule.h"
#include "support/TestEnv.h"

namespace vestrel {
namespace {

using namespace std::chrono_literals;

class PushSchedule : public test::PushFixture {
 protected:
  // A schedule of the pushes every 300 s (any time unless hours are given), with no random offset.
  std::unique_ptr<TPushSchedule> Make(const std::string& hours = "") {
    TScheduleSettings settings;
    settings.Pushes = true;
    settings.EverySeconds = 300;
    settings.HoursText = hours;
    settings.Hours = TWeekHours::Parse(hours);
    auto make = [this] { return std::make_unique<TPlatformSession>(test::State(), transport); };
    return std::make_unique<TPushSchedule>(test::State(), make, settings, [] { return 0.0; });
  }
  // Moves the clock to the kind's next round and runs every round due then; what is left until the next.
  std::chrono::milliseconds ToNextRound(TPushSchedule& schedule) {
    const TDateTime now = test::TestClock().Now();
    if (Entry().NextRun) test::TestClock().Advance(std::chrono::milliseconds(ToMillis(*Entry().NextRun) - ToMillis(now)));
    return RunAllDue(schedule);
  }
  // Runs every round due now; what is left until the next.
  std::chrono::milliseconds RunAllDue(TPushSchedule& schedule) {
    std::chrono::milliseconds left{0};
    for (int i = 0; i < 10 && left == 0ms; ++i) left = schedule.RunDue();
    return left;
  }
  TScheduleEntry Entry() const { return test::State().Schedule().Of("SynProductionInfo").value_or(TScheduleEntry{}); }
  std::string NextRun() const { return Entry().NextRun ? FormatDateTime(*Entry().NextRun) : "none"; }
  std::string Outcome() const { return Entry().LastRound ? Entry().LastRound->Outcome : "none"; }
  // Due pots of the registered project's production order.
  void Pots(long long from, long long to) {
    for (long long pno = from; pno <= to; ++pno) rows.Pot("{O1}", pno, test::Stamp(1, 3600 + static_cast<int>(pno)));
  }
  void SetUp() override {
    PushFixture::SetUp();
    rows.Order("{O1}", "一号楼", "城建公司", "C30", 1, "SC-1");
  }
};

// A round sends batch after batch until nothing is due; the next starts the interval after its end.
TEST_F(PushSchedule, ARoundDrainsThenTheIntervalPasses) {
  Pots(1, 3);
  transport->Respond = [](const TPlatformRequest&) { return test::kAccepted; };
  const auto schedule = Make();
  ASSERT_TRUE(schedule->PlanFirst());
  EXPECT_EQ(NextRun(), "2026-12-15 10:00:00") << "the first round at once (no offset drawn)";
  const std::chrono::milliseconds left = RunAllDue(*schedule);
  EXPECT_EQ(Outcome(), "drained");
  EXPECT_EQ(Entry().LastRound->Rows, 3);
  EXPECT_EQ(NextRun(), "2026-12-15 10:05:00");
  EXPECT_GT(left, 299s);
  EXPECT_LE(left, 300s);
  EXPECT_EQ(transport->Sent().size(), 1u);

  // Nothing runs before its time; at it, the new pot goes.
  Pots(4, 4);
  test::TestClock().Advance(299s);
  EXPECT_GT(schedule->RunDue(), 0ms);
  EXPECT_EQ(transport->Sent().size(), 1u);
  test::TestClock().Advance(1s);
  RunAllDue(*schedule);
  EXPECT_EQ(transport->Sent().size(), 2u);
  EXPECT_EQ(Entry().LastRound->Rows, 1);
  EXPECT_EQ(NextRun(), "2026-12-15 10:10:00");
}

// How a round's end plans the next: the platform's Retry-After, then a back-off that doubles per
// failure in a row and ends with a round that takes rows.
TEST_F(PushSchedule, RetryAfterAndTheBackoff) {
  Pots(1, 2);
  transport->Busy(429, "120");
  transport->FailSocket(10061, "Connection refused.");
  transport->FailSocket(10061, "Connection refused.");
  const auto schedule = Make();
  ASSERT_TRUE(schedule->PlanFirst());
  const struct {
    const char* Outcome;
    const char* NextRun;
    const char* Waiting;
    int FailuresInARow;
  } rounds[] = {
      {"busy", "2026-12-15 10:02:00", "busy", 0},
      {"failed", "2026-12-15 10:12:00", "backoff", 1},
      {"failed", "2026-12-15 10:32:00", "backoff", 2},
      {"drained", "2026-12-15 10:37:00", "", 0},
  };
  for (const auto& round : rounds) {
    SCOPED_TRACE(round.Outcome + std::string(" round, planned for ") + NextRun());
    if (std::string(round.Outcome) == "drained") {
      transport->Respond = [](const TPlatformRequest&) { return test::kAccepted; };
    }
    ToNextRound(*schedule);
    EXPECT_EQ(Outcome(), round.Outcome);
    EXPECT_EQ(NextRun(), round.NextRun);
    EXPECT_EQ(Entry().Waiting, round.Waiting);
    EXPECT_EQ(Entry().FailuresInARow, round.FailuresInARow);
  }
  EXPECT_EQ(Entry().LastRound->Rows, 2);
  EXPECT_EQ(transport->Sent().size(), 4u);
}

// Settings changed while the schedule runs plan each kind anew without losing what it waits for:
// the platform's Retry-After holds, and an interval's next run comes no later than the new
// interval from now.
TEST_F(PushSchedule, NewSettingsKeepTheWaitsAskedFor) {
  Pots(1, 2);
  transport->Busy(429, "120");
  const auto schedule = Make();
  ASSERT_TRUE(schedule->PlanFirst());
  ToNextRound(*schedule);
  ASSERT_EQ(Outcome(), "busy");
  ASSERT_EQ(NextRun(), "2026-12-15 10:02:00");
  const auto every = [&](int seconds) {
    TScheduleSettings settings;
    settings.Pushes = true;
    settings.EverySeconds = seconds;
    schedule->Apply(settings);
    EXPECT_TRUE(schedule->TakeApplied());
    EXPECT_TRUE(schedule->PlanFirst());
  };
  every(60);
  EXPECT_EQ(NextRun(), "2026-12-15 10:02:00") << "the platform asked for two minutes";
  EXPECT_EQ(Entry().Waiting, "busy");
  EXPECT_EQ(Outcome(), "busy") << "the last round is kept";
  transport->Respond = [](const TPlatformRequest&) { return test::kAccepted; };
  ToNextRound(*schedule);
  ASSERT_EQ(Outcome(), "drained");
  EXPECT_EQ(NextRun(), "2026-12-15 10:03:00") << "the new interval";
  every(600);
  EXPECT_EQ(NextRun(), "2026-12-15 10:03:00") << "a longer interval waits for the run planned";
  every(30);
  EXPECT_EQ(NextRun(), "2026-12-15 10:02:30") << "a shorter one from now";
  EXPECT_FALSE(schedule->TakeApplied()) << "nothing left to take";
}

// Outside its hours no round starts: the first waits for the window, and nothing is sent.
TEST_F(PushSchedule, RoundsWaitForTheirHours) {
  Pots(1, 1);
  const auto schedule = Make("1-7 22:00-23:00");
  ASSERT_TRUE(schedule->PlanFirst());
  EXPECT_EQ(NextRun(), "2026-12-15 22:00:00");
  EXPECT_EQ(Entry().Waiting, "hours");
  const std::chrono::milliseconds left = schedule->RunDue();
  EXPECT_GT(left, 11h + 59min);
  EXPECT_EQ(transport->Sent().size(), 0u);
  transport->Respond = [](const TPlatformRequest&) { return test::kAccepted; };
  test::TestClock().Advance(left);
  RunAllDue(*schedule);
  EXPECT_EQ(Outcome(), "drained");
  EXPECT_EQ(transport->Sent().size(), 1u);
}

}  // namespace
}  // namespace vestrel
