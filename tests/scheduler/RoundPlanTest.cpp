#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "scheduler/RoundPlan.h"

namespace vestrel {
namespace {

using namespace std::chrono_literals;

TScheduleSettings Every(int seconds, const char* hours = "") {
  TScheduleSettings settings;
  settings.Pushes = true;
  settings.EverySeconds = seconds;
  settings.HoursText = hours;
  settings.Hours = TWeekHours::Parse(hours);
  return settings;
}

int64_t SecondsBetween(const TDateTime& a, const TDateTime& b) { return (ToMillis(b) - ToMillis(a)) / 1000; }

const TDateTime kNow{2026, 12, 16, 10, 0, 0, 0};  // a Wednesday

// Failures in a row double the wait from the interval up to half an hour; the first batch the
// platform takes brings it back to the interval.
TEST(RoundPlan, TheBackoffDoublesToHalfAnHourAndResetsOnATakenBatch) {
  TRoundPlan plan(Every(300));
  std::vector<int64_t> waits;
  for (int i = 0; i < 5; ++i) {
    const TNextRound next = plan.After(TRoundEnd::Failed, false, kNow, 0.0);
    EXPECT_EQ(next.Waiting, "backoff");
    waits.push_back(SecondsBetween(kNow, next.At));
  }
  EXPECT_EQ(waits, (std::vector<int64_t>{600, 1200, 1800, 1800, 1800}));
  EXPECT_EQ(plan.FailuresInARow(), 5);
  // Nothing due is no batch taken: the next failure goes on doubling.
  EXPECT_EQ(SecondsBetween(kNow, plan.After(TRoundEnd::NothingDue, false, kNow, 0.0).At), 300);
  EXPECT_EQ(plan.FailuresInARow(), 5);
  // A round that took rows and then failed starts the doubling again.
  EXPECT_EQ(SecondsBetween(kNow, plan.After(TRoundEnd::Failed, true, kNow, 0.0).At), 600);
  EXPECT_EQ(plan.FailuresInARow(), 1);
  EXPECT_EQ(SecondsBetween(kNow, plan.After(TRoundEnd::Drained, true, kNow, 0.0).At), 300);
  EXPECT_EQ(plan.FailuresInARow(), 0);

  // An interval longer than half an hour is never shortened by a failure.
  TRoundPlan hourly(Every(3600));
  EXPECT_EQ(SecondsBetween(kNow, hourly.After(TRoundEnd::Failed, false, kNow, 0.0).At), 3600);
}

// The random offset is at most a tenth of the wait; the platform's wait is kept as asked; the
// cap's and the login's waits are exact.
TEST(RoundPlan, WaitsAndTheirOffsets) {
  TRoundPlan plan(Every(300));
  EXPECT_EQ(SecondsBetween(kNow, plan.First(kNow, 0.0).At), 0);
  EXPECT_EQ(SecondsBetween(kNow, plan.First(kNow, 0.999).At), 29);
  EXPECT_EQ(SecondsBetween(kNow, plan.After(TRoundEnd::Drained, true, kNow, 0.5).At), 315);
  EXPECT_EQ(SecondsBetween(kNow, plan.After(TRoundEnd::Failed, false, kNow, 0.5).At), 600 + 30);

  const TNextRound busy = plan.After(TRoundEnd::Busy, false, kNow, 0.0, 120s);
  EXPECT_EQ(busy.Waiting, "busy");
  EXPECT_EQ(SecondsBetween(kNow, busy.At), 120);
  EXPECT_EQ(plan.FailuresInARow(), 1) << "a busy platform is no failure";
  const TNextRound refused = plan.After(TRoundEnd::Refused, false, kNow, 0.0);
  EXPECT_EQ(refused.Waiting, "");
  EXPECT_EQ(SecondsBetween(kNow, refused.At), 300) << "the quarantine needs the batch again, not a back-off";

  const TNextRound cap = plan.After(TRoundEnd::Cap, true, kNow, 0.9, 0s, AddMillis(kNow, 42000));
  EXPECT_EQ(cap.Waiting, "cap");
  EXPECT_EQ(SecondsBetween(kNow, cap.At), 42);
  const TNextRound gate = plan.After(TRoundEnd::Gate, false, kNow, 0.9);
  EXPECT_EQ(gate.Waiting, "gate");
  EXPECT_EQ(SecondsBetween(kNow, gate.At), 5);
}

// No round is planned outside the hours: a wait that ends after them moves to the next window.
TEST(RoundPlan, RoundsAreMovedIntoTheHours) {
  TRoundPlan plan(Every(300, "1-5 06:00-22:00"));
  const TDateTime friday{2026, 12, 18, 21, 58, 0, 0};
  const TNextRound next = plan.After(TRoundEnd::Drained, true, friday, 0.0);
  EXPECT_EQ(next.Waiting, "hours");
  EXPECT_EQ(FormatDateTime(next.At), "2026-12-21 06:00:00");
  const TNextRound backoff = plan.After(TRoundEnd::Failed, false, TDateTime{2026, 12, 16, 10, 0, 0, 0}, 0.0);
  EXPECT_EQ(backoff.Waiting, "backoff") << "still within the hours";
  EXPECT_EQ(FormatDateTime(plan.First(TDateTime{2026, 12, 19, 9, 0, 0, 0}, 0.0).At), "2026-12-21 06:00:00");
}

// The cap is a ceiling: no 60 seconds carry more rows than it, across the kinds; a cap smaller
// than a kind's batch cuts the batch to the cap.
TEST(RoundPlan, NoMinuteCarriesMoreRowsThanTheCap) {
  const auto t0 = std::chrono::steady_clock::time_point(std::chrono::hours(1));
  TRateCap cap(100);
  EXPECT_EQ(cap.Room(t0, 50), 50u);
  cap.Sent(50, t0);
  EXPECT_EQ(cap.Room(t0 + 1s, 50), 50u);
  cap.Sent(50, t0 + 1s);  // another kind's batch
  EXPECT_EQ(cap.Room(t0 + 2s, 20), 0u) << "the minute is full";
  EXPECT_EQ(cap.FreeAt(t0 + 2s, 20), t0 + 60s) << "when the first batch leaves the minute";
  EXPECT_EQ(cap.Room(t0 + 59999ms, 50), 0u);
  EXPECT_EQ(cap.Room(t0 + 60s, 50), 50u);
  cap.Sent(50, t0 + 60s);
  EXPECT_EQ(cap.FreeAt(t0 + 60s, 50), t0 + 61s);

  // A cap below a batch: batches of the cap's size, one a minute.
  TRateCap ten(10);
  EXPECT_EQ(ten.Room(t0, 50), 10u);
  ten.Sent(10, t0);
  EXPECT_EQ(ten.Room(t0 + 30s, 50), 0u);
  EXPECT_EQ(ten.FreeAt(t0 + 30s, 50), t0 + 60s);
  EXPECT_EQ(ten.Room(t0 + 60s, 50), 10u);

  TRateCap none(0);
  none.Sent(1000000, t0);
  EXPECT_EQ(none.Room(t0, 50), 50u);
}

// "Retry-After: 0" waits a second at least; --check's next three runs follow the interval into the hours.
TEST(RoundPlan, AZeroRetryAfterAndTheNextRunsTheCheckPrints) {
  TRoundPlan plan(Every(300));
  EXPECT_EQ(SecondsBetween(kNow, plan.After(TRoundEnd::Busy, false, kNow, 0.0, 0s).At), 1);
  const TScheduleSettings settings = Every(3600, "1-5 06:00-22:00");
  std::vector<std::string> runs;
  for (const TDateTime& run : NextRuns(settings, TDateTime{2026, 12, 18, 20, 30, 0, 0}, 3)) runs.push_back(FormatDateTime(run));
  EXPECT_EQ(runs, (std::vector<std::string>{"2026-12-18 20:30:00", "2026-12-18 21:30:00", "2026-12-21 06:00:00"}));
}

}  // namespace
}  // namespace vestrel
