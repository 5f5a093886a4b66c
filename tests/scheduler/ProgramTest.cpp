// The main module's lifecycle, the token refresh rule and the heartbeat cycle on an event loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "config/ProfileFile.h"
#include "os/ExePath.h"
#include "scheduler/Program.h"
#include "support/FakeTransport.h"
#include "support/HttpClient.h"
#include "support/PlantDb.h"
#include "support/TakenPort.h"

namespace vestrel {
namespace {

using TLines = std::vector<std::string>;
using namespace std::chrono_literals;

// The loop run on a thread of its own (the program's main thread) until the test ends.
class TLoopThread {
 public:
  explicit TLoopThread(TEventLoop& loop)
      : FLoop(loop), FRunner([this] {
          FId = std::this_thread::get_id();
          FLoop.Run();
        }) {}
  ~TLoopThread() {
    FLoop.Quit();
    FRunner.join();
  }
  std::thread::id Id() const { return FId; }

 private:
  TEventLoop& FLoop;
  std::atomic<std::thread::id> FId{};
  std::thread FRunner;
};

class Main : public testing::Test {
 protected:
  void SetUp() override {
    cfg = test::TestFolder() / "VestrelAutoService.cfg";
    WriteProfileValue(cfg, "Service", "loginId", "plant01");
    WriteProfileValue(cfg, "Service", "passWord", "secret");
  }
  // On loopback, on a port the system chooses (never the service's own 7020).
  std::unique_ptr<TProgram> Make(THeartbeatTiming timing = {}, std::optional<uint16_t> port = 0) {
    auto transport = this->transport;
    return std::make_unique<TProgram>(loop, test::State(), TProgramEnv{[transport] { return std::make_unique<TPlatformSession>(test::State(), transport); }, timing,
                          TListenPlace{"127.0.0.1", port}});
  }
  std::filesystem::path cfg;
  TEventLoop loop{test::TestClock()};
  std::shared_ptr<test::TFakeTransport> transport = std::make_shared<test::TFakeTransport>();
};

TEST_F(Main, TokenRefreshRule) {
  test::UsePlantDbAsDatabase();
  struct TCase {
    const char* Stored;  // nullptr: no TokenDate key
    TDateTime Now;
    bool LogsIn;
    const char* StoredAfter;
  };
  const TCase cases[] = {
      {"2026-12-15 08:01:00", {2026, 12, 15, 10, 0, 0, 0}, false, "2026-12-15 08:01:00"},
      {"2026-12-15 08:00:00", {2026, 12, 15, 10, 0, 0, 0}, true, "2026-12-15 09:40:00"},
      {"2026-12-14 23:30:00", {2026, 12, 15, 0, 10, 0, 0}, false, "2026-12-14 23:30:00"},
      {"2026-12-14 10:30:00", {2026, 12, 15, 10, 0, 0, 0}, true, "2026-12-15 09:40:00"},
      {"2026-12-15 11:00:00", {2026, 12, 15, 10, 0, 0, 0}, false, "2026-12-15 11:00:00"},  // ahead, under 2 h
      {"not a date", {2026, 12, 15, 10, 0, 0, 0}, false, "not a date"},
      {nullptr, {2026, 12, 15, 10, 0, 0, 0}, false, "2026-12-15 10:00:00"},
  };
  auto module = Make();
  ASSERT_FALSE(module->CreateError());
  for (const TCase& c : cases) {
    test::TestClock().Set(c.Now);
    if (c.Stored) {
      WriteProfileValue(cfg, "Service", "TokenDate", c.Stored);
    } else {
      WriteProfileValue(cfg, "Service", "TokenDate", "");
    }
    const size_t before = transport->Sent().size();
    if (c.LogsIn) transport->Wrapped(R"({"Result":0,"Msg":"","Token":"NEW"})");
    module->RefreshToken();
    EXPECT_EQ(transport->Sent().size() - before, c.LogsIn ? 1u : 0u) << (c.Stored ? c.Stored : "none");
    EXPECT_EQ(ReadProfileText(cfg, "Service", "TokenDate", ""), c.StoredAfter) << (c.Stored ? c.Stored : "none");
  }
}

// The journal keeps "JournalDays" days (400 unless set); older day files go, once a day.
TEST_F(Main, TheJournalKeepsItsDays) {
  test::UsePlantDbAsDatabase();
  auto module = Make();
  const std::filesystem::path journal = test::TestFolder() / "journal";
  std::filesystem::create_directories(journal);
  for (const char* day : {"2025-11-10", "2025-11-11", "2026-12-14"}) {
    test::WriteBytes(journal / (std::string("VestrelJournal-") + day + ".csv"), "x");
  }
  auto kept = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(journal)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  test::TestClock().Set(TDateTime{2026, 12, 15, 10, 0, 0, 0});  // 400 days back: 2025-11-10 stays
  test::TLogWatch log;
  module->SweepJournal();
  EXPECT_EQ(kept().size(), 3u);
  // The newest JournalDays days that hold records stay whatever the dates: 30 keeps all three.
  WriteProfileValue(cfg, "Service", "JournalDays", "30");
  test::TestClock().Set(TDateTime{2026, 12, 16, 0, 5, 0, 0});
  module->SweepJournal();
  EXPECT_EQ(kept().size(), 3u);
  WriteProfileValue(cfg, "Service", "JournalDays", "1");
  module->SweepJournal();  // once a day
  EXPECT_EQ(kept().size(), 3u);
  test::TestClock().Set(TDateTime{2026, 12, 17, 0, 5, 0, 0});
  module->SweepJournal();
  EXPECT_EQ(kept(), std::vector<std::string>{"VestrelJournal-2026-12-14.csv"});
  // A clock set back behind the newest day held removes nothing, and says so once a day.
  test::WriteBytes(journal / "VestrelJournal-2027-01-05.csv", "x");
  module->SweepJournal();
  test::TestClock().Set(TDateTime{2026, 12, 18, 0, 5, 0, 0});
  module->SweepJournal();
  EXPECT_EQ(kept().size(), 2u);
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                             "INFO Delivery journal: 2 day files older than 1 days removed",
                             "WARNING Delivery journal: old days not removed: the clock says 2026-12-18, before the "
                             "newest day the journal holds (2027-01-05); nothing is removed until the clock is right"}));
}

TEST_F(Main, StartAndStopWithTheDatabaseUp) {
  test::UsePlantDbAsDatabase();
  test::TLogWatch log;
  auto module = Make();
  EXPECT_TRUE(module->DoStop());  // without a start
  EXPECT_TRUE(module->DoStart());
  EXPECT_NE(module->ListenerPort(), 0);
  EXPECT_TRUE(module->HeartbeatTimer.Enabled());
  EXPECT_EQ(module->HeartbeatTimer.Interval(), 10000ms);
  EXPECT_EQ(ReadProfileText(cfg, "Service", "Mixing_Station", "<none>"), "搅拌站名称");  // its default, written
  const auto nothing = test::Post(module->ListenerPort(), "/nothing");
  EXPECT_EQ(nothing.Status, 404) << nothing.Body;
  EXPECT_TRUE(module->DoStop());
  EXPECT_EQ(module->ListenerPort(), 0);
  EXPECT_TRUE(module->HeartbeatTimer.Enabled());  // the heartbeat goes on after a stop
  EXPECT_TRUE(module->DoStart());              // a new listener
  EXPECT_NE(module->ListenerPort(), 0);
  const TLines lines = log.Lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "INFO DoStop OK"), 2);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "INFO DoStart OK"), 2);
}

// The local API's gate keys come from section "Service" at every start: written empty when
// missing, the one address to listen on, the clients allowed, and a list that is no list refuses
// the start with the entry named.
TEST_F(Main, TheGateKeysAreReadAtEveryStart) {
  test::UsePlantDbAsDatabase();
  WriteProfileValue(cfg, "Service", "BindAddress", "127.0.0.1");  // tests listen on loopback only
  auto module = std::make_unique<TProgram>(loop, test::State(), TProgramEnv{[transport = transport] { return std::make_unique<TPlatformSession>(test::State(), transport); },
                        THeartbeatTiming{}, TListenPlace{"", 0}});
  ASSERT_TRUE(module->DoStart());
  for (const char* key : {"AllowedClients", "AllowedOrigins"}) {
    EXPECT_EQ(ReadProfileValue(cfg, "Service", key), std::optional<std::string>("")) << key;
  }
  EXPECT_EQ(test::Post(module->ListenerPort(), "/nothing").Status, 404);
  EXPECT_THROW(test::THttpConnection(module->ListenerPort(), "::1"), std::exception);  // that address only
  module->DoStop();

  WriteProfileValue(cfg, "Service", "AllowedClients", "10.0.0.0/8, ::1");
  ASSERT_TRUE(module->DoStart());
  EXPECT_EQ(test::Post(module->ListenerPort(), "/nothing").Status, 403);  // 127.0.0.1 is not listed
  module->DoStop();

  WriteProfileValue(cfg, "Service", "AllowedClients", "127.0.0.0/8");
  ASSERT_TRUE(module->DoStart());
  EXPECT_EQ(test::Post(module->ListenerPort(), "/nothing").Status, 404);
  module->DoStop();

  WriteProfileValue(cfg, "Service", "BindAddress", "plant-pc-3");
  EXPECT_THROW(module->DoStart(), std::runtime_error);
  WriteProfileValue(cfg, "Service", "BindAddress", "127.0.0.1");
  WriteProfileValue(cfg, "Service", "AllowedClients", "10.0.0.0/8, plant-pc-3");
  try {
    module->DoStart();
    ADD_FAILURE() << "started with an unreadable AllowedClients";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("AllowedClients: 'plant-pc-3'"), std::string::npos) << e.what();
  }
  EXPECT_EQ(module->ListenerPort(), 0);
}

TEST_F(Main, DatabaseDownAtCreationRefusesEveryStart) {
  WriteProfileValue(cfg, "Database", "Driver", "SQLite3");
  WriteProfileValue(cfg, "Database", "DbName", "missing.db");
  auto module = Make();
  EXPECT_TRUE(module->CreateError());
  test::TLogWatch log;
  EXPECT_FALSE(module->DoStart());
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_FALSE(module->HeartbeatTimer.Enabled());
  EXPECT_EQ(module->ListenerPort(), 0);
}

TEST_F(Main, AConfigurationFileThatCannotBeReadRefusesEveryStart) {
  // Something stands where the configuration file is and cannot be read: it stays as it is, and
  // the program does not start on defaults.
  std::filesystem::remove(cfg);
  std::filesystem::create_directories(cfg / "kept");
  test::TLogWatch log;
  auto module = Make();
  EXPECT_TRUE(module->CreateError());
  EXPECT_FALSE(module->DoStart());
  EXPECT_EQ(module->ListenerPort(), 0);
  EXPECT_TRUE(std::filesystem::is_directory(cfg / "kept"));
  const TLines lines = log.Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind("ERROR Unable to read " + PathToUtf8(cfg) + ": ", 0), 0u) << lines[0];
}

TEST_F(Main, APortInUseFailsTheStartAndIsLogged) {
  test::UsePlantDbAsDatabase();
  const test::TTakenPort taken;
  auto module = Make({}, taken.Port());
  test::TLogWatch log;
  EXPECT_THROW(module->DoStart(), std::runtime_error);
  const TLines lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("ERROR Could not bind socket.", 0), 0u) << lines[0];
  EXPECT_FALSE(module->HeartbeatTimer.Enabled());
}

// Waits until pred holds, at most `limit` (a bound for a failing run, not a timing claim).
template <class Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Both steps of one beat run on the main thread, one after the other: a tick that comes while a
// beat is in its token refresh must not slip its own refresh in between (CS keeps them together).
TEST_F(Main, ABeatsTwoStepsAreNeverSplitByAnotherBeat) {
  test::UsePlantDbAsDatabase();
  test::TestClock().Set(TDateTime{2026, 12, 15, 10, 0, 0, 0});
  WriteProfileValue(cfg, "Service", "TokenDate", "2026-12-14 10:00:00");  // a refresh is due
  auto module = Make(THeartbeatTiming{10s, 480s});
  std::vector<std::string> sent;
  std::atomic<int> logins{0};
  transport->OnPost = [&](const TPlatformRequest& request) {
    sent.push_back(request.Operation);  // the loop thread's, one at a time
    if (request.Operation == "Login" && ++logins == 1) {
      // The next beat's refresh is due as well; its tick comes now, and its worker has a moment
      // to ask the main thread for its steps.
      WriteProfileValue(cfg, "Service", "TokenDate", "2026-12-14 10:00:00");
      module->OnHeartbeatTick();
      std::this_thread::sleep_for(200ms);
    }
  };
  for (int i = 0; i < 2; ++i) {
    transport->Wrapped(R"({"Result":0,"Msg":"","Token":"T"})");
    transport->Wrapped(R"({"Msg":"","Result":0})");
  }
  TLoopThread running(loop);
  ASSERT_TRUE(WaitFor([&] { return loop.Running(); }));
  loop.Invoke([&] { module->OnHeartbeatTick(); });
  ASSERT_TRUE(WaitFor([&] { return transport->Pending() == 0; }));
  loop.Invoke([] {});
  EXPECT_EQ(sent, (TLines{"Login", "SynOnLine", "Login", "SynOnLine"}));
}

TEST_F(Main, HeartbeatsFirstAfterTheFirstIntervalThenEveryInterval) {
  // The real intervals, 10 s and 480 s, on the test's clock: the test moves time, nothing sleeps.
  test::UsePlantDbAsDatabase();
  test::State().Login().SetTokenAndReachable("T", true);
  test::TestClock().Set(TDateTime{2026, 12, 15, 10, 0, 0, 0});
  auto module = Make(THeartbeatTiming{10s, 480s});
  std::unique_ptr<TLoopThread> running;  // the main thread's loop, started once the module is
  std::atomic<int> beats{0};
  std::atomic<bool> wrongThread{false};
  transport->OnPost = [&](const TPlatformRequest& request) {
    if (request.Operation != "SynOnLine" || std::this_thread::get_id() != running->Id()) wrongThread = true;
    // While the second beat is with the platform, the next interval passes: the next worker
    // beats once this one has ended (that its steps stay together is the test above).
    if (++beats == 2) {
      test::TestClock().Advance(480s);
      loop.Post([] {});
    }
  };
  for (int i = 0; i < 6; ++i) transport->Wrapped(R"({"Msg":"","Result":0})");
  ASSERT_TRUE(module->DoStart());
  running = std::make_unique<TLoopThread>(loop);
  ASSERT_TRUE(WaitFor([&] { return loop.Running(); }));
  auto advance = [&](std::chrono::milliseconds by) {
    test::TestClock().Advance(by);
    loop.Post([] {});  // wakes the loop to look at its timers
  };

  advance(9900ms);
  loop.Invoke([] {});
  loop.Invoke([] {});
  EXPECT_EQ(beats, 0) << "a beat before the first interval";
  advance(100ms);
  ASSERT_TRUE(WaitFor([&] { return beats == 1; }));
  advance(470s);
  loop.Invoke([] {});
  loop.Invoke([] {});
  EXPECT_EQ(beats, 1) << "a beat before the interval";
  advance(10s);
  ASSERT_TRUE(WaitFor([&] { return beats == 3; })) << beats;
  EXPECT_FALSE(wrongThread) << "both steps run on the main thread";
  EXPECT_EQ(module->HeartbeatTimer.Interval(), 480s);
  loop.Invoke([&] { module->DoStop(); });
}

}  // namespace
}  // namespace vestrel
