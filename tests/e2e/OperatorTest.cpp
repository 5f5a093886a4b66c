// The operator's commands of the real program (Linux): --drain against a healthy, a dead and a
// refusing platform and a dead database.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <map>
#include <thread>

#include "BuildSettings.h"
#include "PlatformSim.h"
#include "log/DeliveryJournal.h"
#include "support/PlantDb.h"
#include "support/ProgramFixture.h"

namespace vestrel {
namespace {

using namespace std::chrono_literals;

constexpr int kStuck = 3;  // the program's count of refusals in a row that make a kind stuck

class Operator : public test::TProgramTest {
 protected:
  void SetUp() override {
    TProgramTest::SetUp();
    counts = Seed(300);
    platform = std::make_unique<sim::TPlatformSim>(StandInOptions());
  }
  // Runs the program with the arguments to its end; its exit code, output in output.
  int Command(const std::vector<std::string>& args) {
    test::TProcess process(exe, args, {"XDG_RUNTIME_DIR=" + PathToUtf8(folder)}, folder / "out.txt");
    const int code = process.Wait(60s);
    output = test::ReadBytes(folder / "out.txt");
    return code;
  }

  plant::TSeedCounts counts;
  std::unique_ptr<sim::TPlatformSim> platform;
  std::string output;
};

TEST_F(Operator, DrainPushesEveryKindToEmptyWithProgress) {
  platform->Start();
  const int before = PotsMarked();
  ASSERT_EQ(Command({"--drain"}), 0) << output;
  EXPECT_NE(output.find("SynProductionInfo: " + std::to_string(counts.DuePots) + " rows due"), std::string::npos)
      << output;
  EXPECT_NE(output.find("SynProductionInfo: batch 1: 50 rows sent, " + std::to_string(counts.DuePots - 50) + " left, "),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("SynCheckData: drained, " + std::to_string(counts.DueTests) + " rows"), std::string::npos)
      << output;
  EXPECT_NE(output.find("SynProductionData: drained, "), std::string::npos) << output;
  EXPECT_NE(output.find("drain: nothing due"), std::string::npos) << output;
  EXPECT_EQ(static_cast<int>(platform->Rows("SynProductionInfo").size()), counts.DuePots);
  EXPECT_EQ(PotsMarked(), before + counts.DuePots);

  // Once drained, a kind of its own has nothing to do; an unknown kind is refused.
  ASSERT_EQ(Command({"--drain", "synproductioninfo"}), 0) << output;
  EXPECT_NE(output.find("SynProductionInfo: 0 rows due"), std::string::npos) << output;
  EXPECT_EQ(Command({"--drain", "SynEverything"}), 2);
  EXPECT_NE(output.find("unknown kind 'SynEverything'"), std::string::npos) << output;
}

TEST_F(Operator, DrainStopsOnTheFirstFailureWithItsReason) {
  const int before = PotsMarked();
  // No platform: the login fails, nothing is sent.
  EXPECT_EQ(Command({"--drain"}), 1);
  EXPECT_NE(output.find("drain: the platform login failed"), std::string::npos) << output;

  // A platform that refuses every batch: the first refusal ends the drain with the platform's Msg.
  platform->Start();
  platform->Misbehave("SynProductionInfo", sim::TSimMode::Result1, -1);
  EXPECT_EQ(Command({"--drain", "SynProductionInfo"}), 1);
  EXPECT_NE(output.find("SynProductionInfo: stopped after 0 rows in 0 batches: refused by the platform (Result 1): "
                        "数据校验失败"),
            std::string::npos)
      << output;
  EXPECT_EQ(platform->Requests().size(), 2u);  // the login and the one batch
  EXPECT_EQ(PotsMarked(), before);

  // No database: said before anything is sent.
  std::filesystem::remove(folder / "plant.db");
  std::filesystem::create_directories(folder / "plant.db");
  EXPECT_EQ(Command({"--drain"}), 1);
  EXPECT_NE(output.find("drain: not started: "), std::string::npos) << output;
  EXPECT_EQ(platform->Requests().size(), 2u);
}

// A mistyped option starts nothing: the usage text and exit 2, no log, no listener.
TEST_F(Operator, MistypedOptionsStartNothing) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--chek"}, {"-check"}, {"--check", "--bogus"}}) {
    EXPECT_EQ(Command(args), 2) << args.back();
    EXPECT_NE(output.find("Usage:"), std::string::npos) << output;
  }
  EXPECT_FALSE(std::filesystem::exists(folder / "logs"));
  ASSERT_EQ(Command({"--version"}), 0);
  EXPECT_NE(output.find(std::string(VESTREL_VERSION) + ", platform " + VESTREL_PLATFORM_URL), std::string::npos) << output;
  ASSERT_EQ(Command({"--help"}), 0);
  EXPECT_NE(output.find("--drain [kind...]"), std::string::npos) << output;
}

// A drain beside the running service, and the service's own pushes at once: the kind's turn is
// the database's, so every due row reaches the platform once.
TEST_F(Operator, DrainBesideTheServiceSendsEachRowOnce) {
  platform.reset();
  sim::TSimOptions options = StandInOptions();
  options.LatencyMin = 5ms;  // batches overlap as on a real network
  options.LatencyMax = 40ms;
  platform = std::make_unique<sim::TPlatformSim>(options);
  platform->Start();
  auto program = Start();
  ASSERT_TRUE(Listening(*program));
  test::Post(port, "/GetToken", "Content-Type: application/x-www-form-urlencoded\r\n", "loginId=plant01&passWord=secret");

  std::atomic<bool> drained{false};
  std::vector<std::thread> posts;
  for (int i = 0; i < 3; ++i) {
    posts.emplace_back([&] {
      while (!drained) test::Post(port, "/SynProductionInfo");
    });
  }
  const int code = Command({"--drain", "SynProductionInfo"});
  drained = true;
  for (std::thread& t : posts) t.join();
  ASSERT_EQ(code, 0) << output;

  std::map<std::string, int> received;
  for (const TJson& row : platform->Rows("SynProductionInfo")) {
    ++received[MemberText(*row.Find("DiskNumber")) + "|" + MemberText(*row.Find("ProductionDate"))];
  }
  EXPECT_EQ(static_cast<int>(received.size()), counts.DuePots);
  for (const auto& [key, times] : received) EXPECT_EQ(times, 1) << key;
}

// --check: one verdict line, exit 0 only when all is well; nothing marked, nothing pushed.
TEST_F(Operator, CheckReportsEachPartAndOneVerdict) {
  platform->Start();
  const int before = PotsMarked();
  // The check changes nothing: a clear-text database password stays so, no default is laid, no
  // log folder is made (so a folder the checker may not write cannot change the verdict).
  WriteProfileValue(folder / "VestrelAutoService.cfg", "Database", "Password", "plain");
  const std::string cfgBefore = test::ReadBytes(folder / "VestrelAutoService.cfg");
  ASSERT_EQ(Command({"--check"}), 0) << output;
  EXPECT_EQ(test::ReadBytes(folder / "VestrelAutoService.cfg"), cfgBefore);
  EXPECT_FALSE(std::filesystem::exists(folder / "logs"));
  EXPECT_NE(output.find("platform: " + std::string(VESTREL_PLATFORM_URL) + ":" + std::to_string(VESTREL_PLATFORM_PORT)),
            std::string::npos) << output;
  EXPECT_NE(output.find("  [Database] Password = (set, in clear text: the service enciphers it at its next start)"),
            std::string::npos) << output;
  EXPECT_NE(output.find("  [Service] AllowedClients: missing, default \"(everyone)\""), std::string::npos) << output;
  for (const std::string& line :
       {std::string("  [Service] APIPort = ") + std::to_string(port), std::string("  [Service] passWord = (set)"),
        std::string("  [Service] Mixing_Station: missing, default \"搅拌站名称\""), std::string("database: connected"),
        "backlog: SynProductionInfo " + std::to_string(counts.DuePots) + " rows due",
        "backlog: SynCheckData " + std::to_string(counts.DueTests) + " rows due",
        std::string("platform: login OK"), std::string("verdict: OK - ready to report"),
        std::string("schedule: off (the pushes run when plant software calls the local API)")}) {
    EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
  }
  EXPECT_EQ(output.find("secret"), std::string::npos) << output;  // no password on the screen
  ASSERT_EQ(platform->Requests().size(), 1u);
  EXPECT_EQ(platform->Requests()[0].Operation, "Login");
  EXPECT_EQ(PotsMarked(), before);

  // A value that cannot be read names its key and why; a dead platform and a dead database each
  // get their line; the verdict lists them all.
  WriteProfileValue(folder / "VestrelAutoService.cfg", "Service", "APIPort", "70x20");
  WriteProfileValue(folder / "VestrelAutoService.cfg", "Service", "HeartbeatEveryMs", "0");
  WriteProfileValue(folder / "VestrelAutoService.cfg", "Schedule", "Pushes", "1");
  WriteProfileValue(folder / "VestrelAutoService.cfg", "Schedule", "Hours", "1-5 6:00-22:00 weekdays");
  platform->Stop();
  std::filesystem::remove(folder / "plant.db");
  std::filesystem::create_directories(folder / "plant.db");
  EXPECT_EQ(Command({"--check"}), 1);
  for (const char* line : {"  [Service] APIPort: cannot read \"70x20\" (not a port number 1-65535)",
                           "  [Service] HeartbeatEveryMs: cannot read \"0\" (not a whole number above 0); the program "
                           "takes 480000",
                           "  [Schedule] Hours: cannot read \"1-5 6:00-22:00 weekdays\": '1-5 6:00-22:00 weekdays': "
                           "'6:00-22:00 weekdays' is no time range HH:MM-HH:MM; the service would not start",
                           "schedule: cannot be read: [Schedule] Hours: ",
                           "database: FAILED: ", "platform: login FAILED",
                           "verdict: NOT OK - configuration ([Service] APIPort, [Service] HeartbeatEveryMs, "
                           "[Schedule] Hours), database, platform"}) {
    EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
  }
}

std::string PipeThrough(const std::string& command, const std::string& input, int& status) {
  const std::string file = PathToUtf8(test::TestFolder() / "pipe-input.txt");
  test::WriteBytes(test::TestFolder() / "pipe-input.txt", input);
  FILE* pipe = popen((command + " < '" + file + "' 2>&1").c_str(), "r");
  std::string output;
  char buffer[4096];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  status = pipe ? pclose(pipe) : -1;
  return output;
}

// The running program's /system routes: health with the backlog, the last results and a stuck
// queue; metrics that promtool accepts, with the rows the pushes sent.
TEST_F(Operator, HealthAndMetricsTellHowFarBehindAndWhy) {
  platform->Start();
  auto program = Start();
  ASSERT_TRUE(Listening(*program));
  auto get = [&](const std::string& path) {
    test::THttpConnection connection(port);
    return connection.Request("GET", path);
  };
  auto health = get("/system/health");
  EXPECT_EQ(health.Status, 503) << health.Body;  // before any login the gate is closed
  auto json = ParseJson(health.Body);
  ASSERT_TRUE(json) << health.Body;
  EXPECT_EQ(MemberText(*json->Find("database")->Find("reachable")), "true") << health.Body;
  EXPECT_EQ(MemberText(*json->Find("gateOpen")), "false");
  EXPECT_EQ(MemberText(*json->Find("pushes")->Items()[0].Find("due")), std::to_string(counts.DuePots));

  test::Post(port, "/GetToken", "Content-Type: application/x-www-form-urlencoded\r\n", "loginId=plant01&passWord=secret");
  EXPECT_FALSE(test::Post(port, "/SynProductionInfo").Body.empty());
  health = get("/system/health");
  EXPECT_EQ(health.Status, 200) << health.Body;
  EXPECT_EQ(health.Body.find("secret"), std::string::npos);
  json = ParseJson(health.Body);
  EXPECT_NE(MemberText(*json->Find("pushes")->Items()[0].Find("lastSuccess")), "") << health.Body;

  // The platform refuses the same first row three times: the kind is stuck, with the platform's Msg.
  platform->Misbehave("SynCheckData", sim::TSimMode::Result1, -1);
  for (int i = 0; i < kStuck; ++i) test::Post(port, "/SynCheckData");
  health = get("/system/health");
  EXPECT_EQ(health.Status, 503) << health.Body;
  json = ParseJson(health.Body);
  const TJson& reports = json->Find("pushes")->Items()[1];
  EXPECT_EQ(MemberText(*reports.Find("stuck")), "true") << health.Body;
  EXPECT_EQ(MemberText(*reports.Find("platformMsg")), "数据校验失败");
  EXPECT_EQ(MemberText(*reports.Find("refusedInARow")), std::to_string(kStuck));
  EXPECT_NE(MemberText(*reports.Find("stuckRow")), "");

  const auto metrics = get("/system/metrics");
  EXPECT_EQ(metrics.Status, 200);
  EXPECT_NE(metrics.Body.find("vestrel_rows_sent_total{kind=\"SynProductionInfo\"} 50\n"), std::string::npos)
      << metrics.Body;
  EXPECT_NE(metrics.Body.find("vestrel_platform_calls_total{operation=\"SynCheckData\",outcome=\"ok\"} " +
                              std::to_string(kStuck) + "\n"),
            std::string::npos)
      << metrics.Body;
  EXPECT_NE(metrics.Body.find("vestrel_http_requests_total{route=\"/system/health\",status=\"503\"} 2\n"),
            std::string::npos)
      << metrics.Body;
  EXPECT_NE(metrics.Body.find("vestrel_backlog_rows{kind=\"SynProductionInfo\"} "), std::string::npos);
  EXPECT_NE(metrics.Body.find("vestrel_db_connections_in_use "), std::string::npos);
  int status = 0;
  const std::string lint = PipeThrough("promtool check metrics", metrics.Body, status);
  EXPECT_EQ(status, 0) << lint << metrics.Body;

  // A database that hangs (another process holds it locked): both still answer at once, from the
  // values of the last probe, and say how old they are.
  FILE* locker = popen(("sqlite3 '" + PathToUtf8(folder / "plant.db") + "'").c_str(), "w");
  ASSERT_TRUE(locker);
  std::fputs("BEGIN EXCLUSIVE;\n", locker);
  std::fflush(locker);
  std::this_thread::sleep_for(5500ms);  // the probe's values are stale now: a refresh starts and waits
  for (const char* path : {"/system/health", "/system/metrics", "/system/health"}) {
    const auto asked = std::chrono::steady_clock::now();
    const auto reply = get(path);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s) << path;
    EXPECT_NE(reply.Status, 0) << path;
    if (std::string(path) == "/system/health") {
      EXPECT_GE(std::stoi(MemberText(*ParseJson(reply.Body)->Find("database")->Find("ageSeconds"))), 5) << reply.Body;
    }
  }
  // Once a probe has waited on the database twice the refresh time, the last values say nothing of
  // now: the database and the backlog are unknown, and so the verdict is not healthy.
  std::this_thread::sleep_for(10500ms);
  health = get("/system/health");
  EXPECT_EQ(health.Status, 503) << health.Body;
  EXPECT_EQ(health.Reason, "Service Unavailable");
  json = ParseJson(health.Body);
  ASSERT_TRUE(json) << health.Body;
  EXPECT_EQ(json->Find("database")->Find("reachable")->Kind(), TJson::TKind::Null) << health.Body;
  EXPECT_NE(MemberText(*json->Find("database")->Find("error")).find("no answer from the database for "), std::string::npos);
  EXPECT_EQ(json->Find("pushes")->Items()[0].Find("due")->Kind(), TJson::TKind::Null) << health.Body;
  EXPECT_EQ(MemberText(*json->Find("platform")), std::string(VESTREL_PLATFORM_URL) + ":" + std::to_string(VESTREL_PLATFORM_PORT));
  pclose(locker);

  // The configuration file replaced by a folder: still the JSON document, 503, naming the file.
  const std::filesystem::path cfg = folder / "VestrelAutoService.cfg";
  std::filesystem::rename(cfg, folder / "saved.cfg");
  std::filesystem::create_directories(cfg);
  health = get("/system/health");
  EXPECT_EQ(health.Status, 503) << health.Body;
  json = ParseJson(health.Body);
  ASSERT_TRUE(json) << health.Body;
  EXPECT_NE(MemberText(*json->Find("configuration")->Find("error")).find("VestrelAutoService.cfg"), std::string::npos)
      << health.Body;
  std::filesystem::remove(cfg);
  std::filesystem::rename(folder / "saved.cfg", cfg);
  program->Signal(SIGTERM);
  EXPECT_EQ(program->Wait(10s), 0);
}

// A journal that cannot be written (its folder's place is taken, as a full disk would refuse it):
// the push sends nothing and says why, health turns 503 with the reason; once the journal can be
// written the next push goes out and is journaled.
TEST_F(Operator, NothingIsSentThatCouldNotBeJournaled) {
  platform->Start();
  test::WriteBytes(folder / "journal", "a file where the journal's folder should be");
  auto program = Start();
  ASSERT_TRUE(Listening(*program));
  test::Post(port, "/GetToken", "Content-Type: application/x-www-form-urlencoded\r\n", "loginId=plant01&passWord=secret");
  const auto refused = test::Post(port, "/SynProductionInfo");
  EXPECT_EQ(refused.Status, 200);
  EXPECT_EQ(refused.Body, "");
  for (const auto& request : platform->Requests()) EXPECT_NE(request.Operation, "SynProductionInfo");
  test::THttpConnection connection(port);
  auto health = connection.Request("GET", "/system/health");
  EXPECT_EQ(health.Status, 503) << health.Body;
  auto json = ParseJson(health.Body);
  ASSERT_TRUE(json) << health.Body;
  EXPECT_EQ(MemberText(*json->Find("journal")->Find("writable")), "false") << health.Body;
  EXPECT_NE(MemberText(*json->Find("journal")->Find("error")), "") << health.Body;
  EXPECT_NE(MemberText(*json->Find("pushes")->Items()[0].Find("failing")).find("the delivery journal cannot be written"),
            std::string::npos) << health.Body;
  EXPECT_NE(connection.Request("GET", "/system/metrics").Body.find("vestrel_push_failing{kind=\"SynProductionInfo\"} 1\n"),
            std::string::npos);
  EXPECT_TRUE(LogGets("SynProductionInfo: nothing sent: the delivery journal cannot be written"));

  std::filesystem::remove(folder / "journal");
  EXPECT_FALSE(test::Post(port, "/SynProductionInfo").Body.empty());
  health = connection.Request("GET", "/system/health");
  EXPECT_EQ(health.Status, 200) << health.Body;
  EXPECT_EQ(ParseJson(health.Body)->Find("pushes")->Items()[0].Find("failing")->Kind(), TJson::TKind::Null);
  const std::string journal = test::ReadBytes(folder / "journal" / ("VestrelJournal-" + FormatDate(TSystemClock().Now()) + ".csv"));
  EXPECT_NE(journal.find(",attempt,SynProductionInfo,"), std::string::npos) << journal;
  EXPECT_NE(journal.find(",outcome,SynProductionInfo,"), std::string::npos) << journal;
}

// What an auditor asks: which batches carried a row, when, and what the platform said.
TEST_F(Operator, TheJournalTellsWhatWasSentAndWhatCameBack) {
  platform->Start();
  auto program = Start();
  ASSERT_TRUE(Listening(*program));
  test::Post(port, "/GetToken", "Content-Type: application/x-www-form-urlencoded\r\n", "loginId=plant01&passWord=secret");
  platform->Misbehave("SynCheckData", sim::TSimMode::Result1, 1);
  test::Post(port, "/SynCheckData");
  test::Post(port, "/SynProductionInfo");
  test::THttpConnection connection(port);
  auto get = [&](const std::string& target) { return connection.Request("GET", target); };

  auto answer = get("/system/journal?kind=SynProductionInfo&limit=5");
  ASSERT_EQ(answer.Status, 200) << answer.Body;
  auto json = ParseJson(answer.Body);
  ASSERT_TRUE(json) << answer.Body;
  ASSERT_EQ(json->Find("entries")->Items().size(), 1u) << answer.Body;
  const TJson& pots = json->Find("entries")->Items()[0];
  EXPECT_EQ(pots.Find("keys")->Items().size(), 50u);
  EXPECT_EQ(MemberText(*pots.Find("outcome")->Find("result")), "0") << answer.Body;
  EXPECT_EQ(MemberText(*pots.Find("outcome")->Find("marked")), "50") << answer.Body;
  // One pot by its order and number finds the batch; its order alone finds it too.
  const std::string pot = MemberText(pots.Find("keys")->Items()[7]);
  const std::string order = pot.substr(0, pot.find('/'));
  const std::string batch = MemberText(*pots.Find("batch"));
  for (const std::string& key : {pot, order}) {
    json = ParseJson(get("/system/journal?key=" + key).Body);
    ASSERT_TRUE(json);
    ASSERT_EQ(json->Find("entries")->Items().size(), 1u) << key;
    EXPECT_EQ(MemberText(*json->Find("entries")->Items()[0].Find("batch")), batch);
  }
  json = ParseJson(get("/system/journal?kind=syncheckdata").Body);
  ASSERT_TRUE(json);
  ASSERT_EQ(json->Find("entries")->Items().size(), 1u);
  const TJson& refused = *json->Find("entries")->Items()[0].Find("outcome");
  EXPECT_EQ(MemberText(*refused.Find("result")), "1");
  EXPECT_EQ(MemberText(*refused.Find("msg")), "数据校验失败");
  EXPECT_EQ(refused.Find("marked")->Kind(), TJson::TKind::Null);

  for (const char* bad : {"kind=SynOnLine", "from=2026-13-01", "to=yesterday", "from=2026-12-02&to=2026-12-01",
                          "limit=0", "limit=1001", "limit=ten", "limit=+5", "limit=%205", "limit=5%20"}) {
    EXPECT_EQ(get(std::string("/system/journal?") + bad).Status, 400) << bad;
  }

  // The same from the command line, beside the running service.
  ASSERT_EQ(Command({"--journal", pot}), 0) << output;
  EXPECT_NE(output.find(" SynProductionInfo batch " + batch + ": 50 rows, "), std::string::npos) << output;
  EXPECT_NE(output.find("-> Result 0 "), std::string::npos) << output;
  EXPECT_NE(output.find(", HTTP 200, 50 rows marked, "), std::string::npos) << output;
  EXPECT_EQ(Command({"--journal", "--kind", "SynCheckData", pot}), 1) << output;
  EXPECT_NE(output.find("journal: no journaled batch carried " + pot), std::string::npos) << output;
  EXPECT_EQ(Command({"--journal", "--kind", "SynOnLine", pot}), 2) << output;
}

// A kill while the platform holds a batch: the journal keeps the attempt and says no outcome came;
// nothing was marked, so the next push sends those rows again.
TEST_F(Operator, AKillBetweenSendAndMarkLeavesTheAttemptWithoutAnOutcome) {
  platform->Start();
  auto program = Start();
  ASSERT_TRUE(Listening(*program));
  test::Post(port, "/GetToken", "Content-Type: application/x-www-form-urlencoded\r\n", "loginId=plant01&passWord=secret");
  platform->Misbehave("SynProductionInfo", sim::TSimMode::Slow, 1, 5s);
  std::thread client([&] { test::Post(port, "/SynProductionInfo"); });
  auto held = [&] {
    for (const auto& r : platform->Requests()) {
      if (r.Operation == "SynProductionInfo") return true;
    }
    return false;
  };
  const bool sent = test::WaitUntil(held, 10s);
  program->Signal(SIGKILL);
  program->Wait(10s);
  client.join();
  ASSERT_TRUE(sent);
  const int before = PotsMarked();

  const auto journaled = TDeliveryJournal(folder / "journal").Find({});
  ASSERT_EQ(journaled.size(), 1u);
  ASSERT_FALSE(journaled[0].Attempt.Keys.empty());
  ASSERT_EQ(Command({"--journal", "--kind", "SynProductionInfo", journaled[0].Attempt.Keys[0]}), 0) << output;
  EXPECT_NE(output.find(": 50 rows, "), std::string::npos) << output;
  EXPECT_NE(output.find("-> no outcome recorded (the program ended before the answer came"), std::string::npos)
      << output;
  EXPECT_EQ(PotsMarked(), before);

  // Started again, the program names the batch left open in its log and in health, so plant IT
  // can tell the authority that its rows may arrive twice.
  program = Start();
  ASSERT_TRUE(Listening(*program));
  test::THttpConnection connection(port);
  const auto health = ParseJson(connection.Request("GET", "/system/health").Body);
  ASSERT_TRUE(health && health->Find("openBatches"));
  ASSERT_EQ(health->Find("openBatches")->Items().size(), 1u);
  const TJson& open = health->Find("openBatches")->Items()[0];
  EXPECT_EQ(MemberText(*open.Find("batch")), journaled[0].Attempt.Batch);
  EXPECT_EQ(MemberText(*open.Find("rows")), "50");
  EXPECT_TRUE(test::WaitUntil([&] { return Log().find("Delivery journal: batch " + journaled[0].Attempt.Batch +
                                                      " of SynProductionInfo (sent ") != std::string::npos; }, 5s))
      << Log();
  program->Signal(SIGTERM);
  EXPECT_EQ(program->Wait(10s), 0);
}

// The platform refuses every batch holding one pot. After the third refusal the next push sends
// the batch in parts: that pot is parked with the platform's reason, every other due pot is
// reported; released once the platform takes it, it is reported too.
TEST_F(Operator, APoisonedRowIsParkedWhileTheRestDrains) {
  const int before = PotsMarked();
  platform->Start();
  auto program = Start();
  ASSERT_TRUE(Listening(*program));
  test::Post(port, "/GetToken", "Content-Type: application/x-www-form-urlencoded\r\n", "loginId=plant01&passWord=secret");
  // The first batch, refused once, tells which pot to poison: the 21st of the batch.
  platform->Misbehave("SynProductionInfo", sim::TSimMode::Result1, 1);
  test::Post(port, "/SynProductionInfo");
  const auto requests = platform->Requests();
  ASSERT_FALSE(requests.empty());
  std::string data;
  for (const auto& [name, value] : requests.back().Query) data = name == "data" ? value : data;
  const auto batch = ParseJson(data);
  ASSERT_TRUE(batch && batch->Find("rows") && batch->Find("rows")->Items().size() > 20) << data;
  const TJson& row = batch->Find("rows")->Items()[20];
  platform->Poison("SynProductionInfo", {{"ProductionSerialNumber", MemberText(*row.Find("ProductionSerialNumber"))},
                                         {"DiskNumber", MemberText(*row.Find("DiskNumber"))}});

  for (int i = 0; i < 20 && PotsMarked() - before < counts.DuePots - 1; ++i) test::Post(port, "/SynProductionInfo");
  EXPECT_EQ(PotsMarked() - before, counts.DuePots - 1);
  EXPECT_EQ(test::Post(port, "/SynProductionInfo").Body, "") << "nothing is due but the parked pot";
  test::THttpConnection connection(port);
  const auto health = connection.Request("GET", "/system/health");
  const auto json = ParseJson(health.Body);
  ASSERT_TRUE(json) << health.Body;
  const TJson& parked = *json->Find("pushes")->Items()[0].Find("parked");
  ASSERT_EQ(parked.Items().size(), 1u) << health.Body;
  const std::string key = MemberText(*parked.Items()[0].Find("key"));
  EXPECT_EQ(MemberText(*parked.Items()[0].Find("msg")).rfind("第1条数据校验失败（ProductionSerialNumber=", 0), 0u) << health.Body;
  const auto metrics = connection.Request("GET", "/system/metrics");
  EXPECT_NE(metrics.Body.find("vestrel_parked_rows{kind=\"SynProductionInfo\"} 1"), std::string::npos) << metrics.Body;

  ASSERT_EQ(Command({"--journal", "--kind", "SynProductionInfo", key}), 0) << output;
  EXPECT_NE(output.find("SynProductionInfo parked " + key + " (batch "), std::string::npos) << output;
  // The local API refuses what names no parked row; the operator releases the pot once the
  // platform takes it, and the next push reports it.
  EXPECT_EQ(test::Post(port, "/system/release", "Content-Type: application/x-www-form-urlencoded\r\n",
                       "kind=SynCheckData&key=" + key).Status, 404);
  EXPECT_EQ(test::Post(port, "/system/release", "Content-Type: application/x-www-form-urlencoded\r\n", "kind=x&key=all").Status,
            400);
  const auto long404 = test::Post(port, "/system/release", "Content-Type: application/x-www-form-urlencoded\r\n",
                                  "kind=SynCheckData&key=" + std::string(100000, 'k'));
  EXPECT_EQ(long404.Status, 404);
  EXPECT_LT(long404.Body.size(), 400u) << "the key is not echoed whole";
  platform->ClearPoison();
  ASSERT_EQ(Command({"--release", "SynProductionInfo", key}), 0) << output;
  EXPECT_NE(output.find("SynProductionInfo " + key + " released (parked "), std::string::npos) << output;
  test::Post(port, "/SynProductionInfo");
  EXPECT_EQ(PotsMarked() - before, counts.DuePots);
  ASSERT_EQ(Command({"--journal", "--kind", "SynProductionInfo", key}), 0) << output;
  EXPECT_NE(output.find("SynProductionInfo released " + key + ": released by "), std::string::npos) << output;
  EXPECT_EQ(Command({"--release", "SynProductionInfo", "all"}), 1) << output;
}

// After the authority lost a day, the operator sends it again: a dry run tells and changes
// nothing; with --yes the day's flags go back in one journaled act and the next drain sends every
// row of the day it sent before.
TEST_F(Operator, ADayIsSentAgainOnTheOperatorsWord) {
  platform->Start();
  ASSERT_EQ(Command({"--drain", "SynProductionInfo"}), 0) << output;
  const auto sentFirst = platform->Rows("SynProductionInfo");
  ASSERT_FALSE(sentFirst.empty());
  const std::string day = MemberText(*sentFirst[sentFirst.size() / 2].Find("ProductionDate")).substr(0, 10);
  auto sentOn = [&](const std::vector<TJson>& rows) {
    return std::count_if(rows.begin(), rows.end(),
                         [&](const TJson& r) { return MemberText(*r.Find("ProductionDate")).rfind(day, 0) == 0; });
  };
  auto db = std::make_unique<TOdbcConnection>(plant::SqliteConnectionString(PathToUtf8(folder / "plant.db"), false), 10,
                                              TSqlDialect::Sqlite);
  const std::string reportedOnDay =
      "SELECT count(*) FROM ciGongKongJL WHERE GKJL_ISVESTRELUP=1 AND substr(GKJL_生产时间,1,10)='" + day + "'";
  const std::string reported = test::ScalarText(*db, reportedOnDay);

  ASSERT_EQ(Command({"--resend", "SynProductionInfo", "--from", day, "--to", day}), 0) << output;
  EXPECT_NE(output.find("resend: SynProductionInfo " + day + " to " + day + ": " + reported + " reported rows ("),
            std::string::npos) << output;
  EXPECT_NE(output.find("resend: the pushes will send " + reported + " of them\n"), std::string::npos) << output;
  EXPECT_NE(output.find("nothing changed (add --yes to do it)"), std::string::npos) << output;
  EXPECT_EQ(test::ScalarText(*db, reportedOnDay), reported);
  // An order whose number was taken away since: its pots would be set back but never sent.
  const std::string order = test::ScalarText(
      *db, "SELECT GKJL_FID FROM ciGongKongJL WHERE GKJL_ISVESTRELUP=1 AND substr(GKJL_生产时间,1,10)='" + day + "' LIMIT 1");
  const std::string ofOrder = test::ScalarText(
      *db, "SELECT count(*) FROM ciGongKongJL WHERE GKJL_FID='" + order + "' AND GKJL_ISVESTRELUP=1 AND "
           "substr(GKJL_生产时间,1,10)='" + day + "'");
  const std::string number = test::ScalarText(*db, "SELECT 生产编号 FROM CiGongKongSC_intf WHERE SCID='" + order + "'");
  {
    TOdbcQuery change(*db);
    change.SetSql("UPDATE CiGongKongSC_intf SET 生产编号='' WHERE SCID='" + order + "'");
    change.Execute();
  }
  ASSERT_EQ(Command({"--resend", "SynProductionInfo", "--from", day, "--to", day}), 0) << output;
  EXPECT_NE(output.find("resend: the pushes will send " + std::to_string(std::stoll(reported) - std::stoll(ofOrder)) +
                        " of them; " + ofOrder + " not (" + order + "/"),
            std::string::npos) << output;
  EXPECT_EQ(test::ScalarText(*db, reportedOnDay), reported) << "a dry run changes nothing";
  {
    TOdbcQuery change(*db);
    change.SetSql("UPDATE CiGongKongSC_intf SET 生产编号=:N WHERE SCID='" + order + "'");
    change.SetParam("N", number);
    change.Execute();
  }

  ASSERT_EQ(Command({"--resend", "SynProductionInfo", "--from", day, "--to", day, "--yes"}), 0) << output;
  EXPECT_NE(output.find("resend: " + reported + " rows set back (GKJL_ISVESTRELUP=0) by "), std::string::npos) << output;
  EXPECT_EQ(test::ScalarText(*db, reportedOnDay), "0");
  const auto acts = TDeliveryJournal(folder / "journal").Find({"SynProductionInfo", "", "", "", 1});
  ASSERT_EQ(acts.size(), 1u);
  EXPECT_EQ(acts[0].Attempt.Record, "resend");
  ASSERT_TRUE(acts[0].Outcome) << "the commit is recorded";
  EXPECT_EQ(acts[0].Outcome->Msg, "committed");
  EXPECT_EQ(std::to_string(acts[0].Attempt.Marked), reported);
  EXPECT_EQ(acts[0].Attempt.Msg.rfind("set back by ", 0), 0u) << acts[0].Attempt.Msg;
  const std::string setBack = acts[0].Attempt.Keys.front();
  ASSERT_EQ(Command({"--journal", "--kind", "SynProductionInfo", setBack}), 0) << output;
  EXPECT_NE(output.find(" resend " + setBack), std::string::npos) << output;
  EXPECT_NE(output.find("-> committed\n"), std::string::npos) << output;
  // A resend killed before its commit left its record alone: it reads as not done.
  TJournalRecord begun = acts[0].Attempt;
  begun.Batch = "20261217-000000-1-1";
  begun.Keys = {"{KILLED}/1"};
  TDeliveryJournal(folder / "journal").Append(begun);
  ASSERT_EQ(Command({"--journal", "{KILLED}/1"}), 0) << output;
  EXPECT_NE(output.find("-> not known to be done: no commit recorded"), std::string::npos) << output;

  ASSERT_EQ(Command({"--drain", "SynProductionInfo"}), 0) << output;
  EXPECT_EQ(sentOn(platform->Rows("SynProductionInfo")), 2 * sentOn(sentFirst));

  // Days the pushes no longer send, and days that are no days, change nothing.
  EXPECT_EQ(Command({"--resend", "SynProductionInfo", "--from", "2000-01-01", "--to", "2000-01-02", "--yes"}), 2);
  EXPECT_NE(output.find("--from must not be earlier"), std::string::npos) << output;
  EXPECT_EQ(Command({"--resend", "SynProductionInfo", "--from", day, "--to", "2026-02-30"}), 2);
  EXPECT_EQ(Command({"--resend", "Pots", "--from", day, "--to", day}), 2);
  EXPECT_EQ(Command({"--resend", "SynProductionInfo", "--from", day}), 2) << "usage";
}

// A resend takes its kind's turn: while the service's push of that kind waits for the platform,
// the resend waits too, and then sets back the rows that push marked. Had it not waited, it would
// have found nothing reported on that day, and the push would have marked the rows after it.
TEST_F(Operator, AResendWaitsForThePushOfItsKind) {
  platform->Start();
  ASSERT_EQ(Command({"--drain", "SynProductionInfo"}), 0) << output;
  const auto sent = platform->Rows("SynProductionInfo");
  ASSERT_FALSE(sent.empty());
  const std::string day = MemberText(*sent[sent.size() / 2].Find("ProductionDate")).substr(0, 10);
  auto db = std::make_unique<TOdbcConnection>(plant::SqliteConnectionString(PathToUtf8(folder / "plant.db"), false), 10,
                                              TSqlDialect::Sqlite);
  const std::string reportedOnDay =
      "SELECT count(*) FROM ciGongKongJL WHERE GKJL_ISVESTRELUP=1 AND substr(GKJL_生产时间,1,10)='" + day + "'";
  // That day alone is due again, so the service's next push carries its rows and nothing else.
  ASSERT_EQ(Command({"--resend", "SynProductionInfo", "--from", day, "--to", day, "--yes"}), 0) << output;
  ASSERT_EQ(test::ScalarText(*db, reportedOnDay), "0");

  auto program = Start();
  ASSERT_TRUE(Listening(*program));
  test::Post(port, "/GetToken", "Content-Type: application/x-www-form-urlencoded\r\n", "loginId=plant01&passWord=secret");
  platform->Misbehave("SynProductionInfo", sim::TSimMode::Slow, 1, 5s);
  const size_t before = platform->Requests().size();  // the heartbeat's requests come and go
  auto pushes = [&] {
    const auto requests = platform->Requests();
    return std::count_if(requests.begin() + static_cast<std::ptrdiff_t>(before), requests.end(),
                         [](const sim::TSimRequest& r) { return r.Operation == "SynProductionInfo"; });
  };
  std::string answer;
  std::atomic<bool> answered{false};
  std::thread client([&] {
    answer = test::Post(port, "/SynProductionInfo").Body;
    answered = true;
  });
  const bool held = test::WaitUntil([&] { return pushes() > 0; }, 10s);
  const bool heldAtLaunch = !answered;
  const auto launched = std::chrono::steady_clock::now();
  const int code = Command({"--resend", "SynProductionInfo", "--from", day, "--to", day, "--yes"});
  const auto took = std::chrono::steady_clock::now() - launched;
  client.join();
  ASSERT_TRUE(held);
  ASSERT_TRUE(heldAtLaunch);
  ASSERT_EQ(code, 0) << output;
  // The resend ended with the push's wait on the platform, not at once: it had come while the push
  // held the turn (a resend that finds its rows at once takes a fraction of this).
  EXPECT_GE(took, 2s) << output;
  EXPECT_EQ(pushes(), 1);
  EXPECT_NE(answer.find("\"Result\":0"), std::string::npos) << answer;
  const size_t marked = platform->Rows("SynProductionInfo").size() - sent.size();
  ASSERT_GT(marked, 0u);
  EXPECT_NE(output.find("resend: " + std::to_string(marked) + " rows set back (GKJL_ISVESTRELUP=0) by "),
            std::string::npos)
      << output;
  EXPECT_EQ(test::ScalarText(*db, reportedOnDay), "0");
}

// Fifty browsers polling the status page at once do not hold up the plant programs' POST routes.
TEST_F(Operator, FiftyStatusPagesDoNotSlowThePostRoutes) {
  std::filesystem::copy(Utf8ToPath(VESTREL_PROGRAM_PATH).parent_path() / "www", folder / "www",
                        std::filesystem::copy_options::recursive);
  platform->Start();
  auto program = Start();
  ASSERT_TRUE(Listening(*program));
  test::Post(port, "/GetToken", "Content-Type: application/x-www-form-urlencoded\r\n", "loginId=plant01&passWord=secret");

  std::atomic<bool> stop{false};
  std::atomic<int> pages{0}, unanswered{0};
  std::vector<std::thread> browsers;
  for (int b = 0; b < 50; ++b) {
    browsers.emplace_back([&] {
      while (!stop) {
        try {
          test::THttpConnection connection(port);
          for (const char* path : {"/", "/status.css", "/status.js", "/system/health", "/system/metrics"}) {
            unanswered += connection.Request("GET", path).Status == 0;
          }
          ++pages;
        } catch (const std::exception&) {
          ++unanswered;
        }
      }
    });
  }
  std::this_thread::sleep_for(300ms);
  std::chrono::steady_clock::duration slowest{};
  for (int i = 0; i < 20; ++i) {
    const auto asked = std::chrono::steady_clock::now();
    const auto reply = test::Post(port, "/SynOnLine");
    slowest = std::max(slowest, std::chrono::steady_clock::now() - asked);
    EXPECT_EQ(reply.Status, 200);
    EXPECT_NE(reply.Body.find("\"Result\":0"), std::string::npos) << reply.Body;
  }
  stop = true;
  for (auto& browser : browsers) browser.join();
  EXPECT_LT(slowest, 1s);
  EXPECT_GT(pages.load(), 50);
  EXPECT_EQ(unanswered.load(), 0);
  program->Signal(SIGTERM);
  EXPECT_EQ(program->Wait(10s), 0);
}

}  // namespace
}  // namespace vestrel

#endif
