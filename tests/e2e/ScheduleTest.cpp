// The service reporting on its own (Linux, the real program): "[Schedule]" drains the seeded plant
// without a call of the local API, waits as a busy platform asks, calls a failing one less and
// less often, and sends nothing outside its hours or when it is not asked to.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <set>

#include "BuildSettings.h"
#include "PlatformSim.h"
#include "config/WeekHours.h"
#include "log/ParkedRows.h"
#include "support/PlantDb.h"
#include "support/ProgramFixture.h"

namespace vestrel {
namespace {

using namespace std::chrono_literals;

class Schedule : public test::TProgramTest {
 protected:
  void SetUp() override {
    TProgramTest::SetUp();
    counts = Seed(300);
    platform = std::make_unique<sim::TPlatformSim>(StandInOptions());
  }
  void Set(const char* key, const std::string& value) {
    WriteProfileValue(PathToUtf8(folder / "VestrelAutoService.cfg"), "Schedule", key, value);
  }
  // The kind's entry in health's schedule, as text of its member ("" when none).
  std::string Planned(const TJson& health, const std::string& kind, const char* member) {
    const TJson* kinds = health.Find("schedule") ? health.Find("schedule")->Find("kinds") : nullptr;
    if (!kinds) return "";
    for (const TJson& entry : kinds->Items()) {
      if (MemberText(*entry.Find("kind")) == kind && entry.Find(member)) return MemberText(*entry.Find(member));
    }
    return "";
  }
  // The push requests the platform received, by operation.
  std::map<std::string, std::vector<std::chrono::steady_clock::time_point>> Pushes() {
    std::map<std::string, std::vector<std::chrono::steady_clock::time_point>> pushes;
    for (const sim::TSimRequest& r : platform->Requests()) {
      if (r.Operation.rfind("Syn", 0) == 0 && r.Operation != "SynOnLine") pushes[r.Operation].push_back(r.At);
    }
    return pushes;
  }
  bool Drained() {
    const std::optional<TJson> health = Health();
    if (!health) return false;
    for (const TJson& push : health->Find("pushes")->Items()) {
      if (MemberText(*push.Find("due")) != "0") return false;
    }
    return true;
  }

  plant::TSeedCounts counts;
  std::unique_ptr<sim::TPlatformSim> platform;
};

// With the schedule on, the seeded plant is drained with no call of the local API: each row sent
// once and marked; the log says when the schedule starts and stops.
TEST_F(Schedule, DrainsThePlantWithNoCallOfTheLocalApi) {
  Set("Pushes", "1");
  Set("EverySeconds", "1");
  auto db = std::make_unique<TOdbcConnection>(plant::SqliteConnectionString(PathToUtf8(folder / "plant.db"), false), 10,
                                              TSqlDialect::Sqlite);
  const std::string samplesMarked = "SELECT count(*) FROM CPPressure_M WHERE IsUpLoad=1";
  const int before = PotsMarked();
  const int samplesBefore = std::stoi(test::ScalarText(*db, samplesMarked));
  platform->Start();
  auto program = Start();
  ASSERT_TRUE(Listening(*program));
  ASSERT_TRUE(test::WaitUntil([&] { return Drained(); }, 40s)) << Log();
  std::set<std::string> pots;
  for (const TJson& row : platform->Rows("SynProductionInfo")) {
    EXPECT_TRUE(pots.insert(MemberText(*row.Find("DiskNumber")) + "|" + MemberText(*row.Find("ProductionDate"))).second);
  }
  EXPECT_EQ(static_cast<int>(pots.size()), counts.DuePots);
  EXPECT_EQ(static_cast<int>(platform->Rows("SynCheckData").size()), counts.DueTests);
  EXPECT_FALSE(platform->Rows("SynProductionData").empty());
  // Each sample received is one marked: none went twice.
  EXPECT_EQ(std::stoi(test::ScalarText(*db, samplesMarked)) - samplesBefore,
            static_cast<int>(platform->Rows("SynProductionData").size()));
  EXPECT_EQ(PotsMarked(), before + counts.DuePots);
  const std::optional<TJson> health = Health();
  ASSERT_TRUE(health);
  EXPECT_EQ(MemberText(*health->Find("schedule")->Find("enabled")), "true");
  EXPECT_NE(Planned(*health, "SynProductionInfo", "lastRound"), "") << WriteCompactJson(*health);
  EXPECT_EQ(Log().find("POST:/Syn"), std::string::npos) << "no request of the local API";
  EXPECT_NE(Log().find("Schedule started: pushes every 1 s, any time, contracts never"), std::string::npos) << Log();
  test::THttpConnection connection(port);
  const std::string metrics = connection.Request("GET", "/system/metrics").Body;
  EXPECT_NE(metrics.find("vestrel_schedule_rounds_total{kind=\"SynProductionInfo\",outcome=\"drained\"} 1\n"),
            std::string::npos)
      << metrics;
  EXPECT_NE(metrics.find("vestrel_schedule_next_run_timestamp_seconds{kind=\"SynCheckData\"} "), std::string::npos)
      << metrics;
  program->Signal(SIGTERM);
  EXPECT_EQ(program->Wait(20s), 0);
  EXPECT_NE(Log().find("Schedule stopped"), std::string::npos) << Log();
}

// A platform that answers 429 with "Retry-After" is left alone for as long as it asked, and no
// row is refused or parked for it; then the kind drains.
TEST_F(Schedule, ABusyPlatformIsWaitedOutAndNothingIsParked) {
  Set("Pushes", "1");
  Set("EverySeconds", "1");
  // Busy for the first 10 s: the program's first push (a second or two after its start, when the
  // heartbeat has logged in) is asked to wait the rest of them.
  const auto busyEnds = std::chrono::steady_clock::now() + 10s;
  platform->Busy("SynProductionInfo", 10s);
  platform->Start();
  auto program = Start();
  ASSERT_TRUE(Listening(*program));
  ASSERT_TRUE(test::WaitUntil([&] { return Drained(); }, 40s)) << Log();
  const auto pushes = Pushes()["SynProductionInfo"];
  ASSERT_GE(pushes.size(), 2u);
  // The first was asked to wait what was left of the 10 s; the next came after that, not a second later.
  EXPECT_LT(pushes[0], busyEnds - 1s) << "the program pushed late; the test shows nothing";
  EXPECT_GE(pushes[1], busyEnds - 100ms);
  EXPECT_EQ(static_cast<int>(platform->Rows("SynProductionInfo").size()), counts.DuePots);
  EXPECT_TRUE(TParkedRows(folder / "journal").Read().empty());
  EXPECT_NE(Log().find("Schedule: SynProductionInfo: the platform asked to wait "), std::string::npos) << Log();
}

// A stop during a round lets the batch being answered finish and be marked, and starts no other.
TEST_F(Schedule, AStopLetsTheBatchInFlightFinish) {
  Set("Pushes", "1");
  Set("EverySeconds", "1");
  platform->Misbehave("SynProductionInfo", sim::TSimMode::Slow, 1, 1500ms);
  const int before = PotsMarked();
  platform->Start();
  auto program = Start();
  ASSERT_TRUE(Listening(*program));
  ASSERT_TRUE(test::WaitUntil([&] { return !Pushes()["SynProductionInfo"].empty(); }, 20s)) << Log();
  std::this_thread::sleep_for(300ms);
  program->Signal(SIGTERM);
  EXPECT_EQ(program->Wait(20s), 0);
  EXPECT_EQ(Pushes()["SynProductionInfo"].size(), 1u);
  EXPECT_EQ(platform->Rows("SynProductionInfo").size(), 50u);
  EXPECT_EQ(PotsMarked(), before + 50);
  const std::string log = Log();
  EXPECT_NE(log.find("SynProductionInfo: 50 rows taken in the round (stopped)"), std::string::npos) << log;
  EXPECT_LT(log.find("Schedule stopped"), log.rfind("DoStop OK")) << log;
}

// A platform that answers 503 without saying when to come back is tried less and less often.
TEST_F(Schedule, AFailingPlatformIsTriedLessAndLessOften) {
  Set("Pushes", "1");
  Set("EverySeconds", "1");
  platform->Misbehave("SynCheckData", sim::TSimMode::Http503, -1);
  platform->Start();
  auto program = Start();
  ASSERT_TRUE(Listening(*program));
  ASSERT_TRUE(test::WaitUntil([&] { return Pushes()["SynCheckData"].size() >= 3; }, 20s)) << Log();
  const auto tries = Pushes()["SynCheckData"];
  const auto first = tries[1] - tries[0], second = tries[2] - tries[1];
  EXPECT_GE(first, 1900ms);   // twice the interval
  EXPECT_GE(second, 3900ms);  // four times
  const std::optional<TJson> health = Health();
  ASSERT_TRUE(health);
  EXPECT_EQ(Planned(*health, "SynCheckData", "waiting"), "backoff") << WriteCompactJson(*health);
  EXPECT_NE(Log().find("[WARNING ] Schedule: SynCheckData: round ended: the platform's answer was no JSON (HTTP 503)"),
            std::string::npos)
      << Log();
  EXPECT_TRUE(program->Running());
}

// Without the section the service pushes nothing unasked; outside its hours it pushes nothing and
// says until when it waits.
TEST_F(Schedule, NothingGoesUnaskedOrOutsideTheHours) {
  platform->Start();
  {
    auto program = Start();
    ASSERT_TRUE(Listening(*program));
    ASSERT_TRUE(LogGets("SynOnLine"));  // the heartbeat's login and first beat
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(Pushes().empty());
    const std::optional<TJson> health = Health();
    ASSERT_TRUE(health);
    EXPECT_EQ(MemberText(*health->Find("schedule")->Find("enabled")), "false");
    program->Signal(SIGTERM);
    EXPECT_EQ(program->Wait(20s), 0);
  }
  // One minute a week, three days from now.
  const TDateTime later = AddMillis(TSystemClock().Now(), 3 * 86400000LL);
  Set("Pushes", "1");
  Set("EverySeconds", "1");
  Set("Hours", std::to_string(WeekdayOf(later)) + " 03:00-03:01");
  auto program = Start();
  ASSERT_TRUE(Listening(*program));
  std::this_thread::sleep_for(3s);
  EXPECT_TRUE(Pushes().empty());
  const std::optional<TJson> health = Health();
  ASSERT_TRUE(health);
  EXPECT_EQ(Planned(*health, "SynProductionInfo", "waiting"), "hours") << WriteCompactJson(*health);
  EXPECT_EQ(Planned(*health, "SynProductionInfo", "nextRun").substr(0, 16), FormatDate(later) + " 03:00");
}

// A schedule that cannot be read stops the start, naming the key.
TEST_F(Schedule, AMalformedKeyStopsTheStart) {
  Set("Pushes", "yes");
  auto program = Start();
  EXPECT_EQ(program->Wait(20s), 1);  // a failed start
  EXPECT_NE(Log().find("[Schedule] Pushes: must be 0 (off) or 1 (on)"), std::string::npos) << Log();
}

}  // namespace
}  // namespace vestrel

#endif
