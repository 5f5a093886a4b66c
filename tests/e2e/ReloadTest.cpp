// The running program (Linux) taking a changed configuration file: by the local API, the operator's
// command, SIGHUP and a save of the file alike; a bad file rejected and said, the old settings
// running on; reloads during a drain sending and marking each row once.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <set>
#include <thread>

#include "BuildSettings.h"
#include "PlatformSim.h"
#include "support/PlantDb.h"
#include "support/ProgramFixture.h"

namespace vestrel {
namespace {

using namespace std::chrono_literals;

class Reload : public test::TProgramTest {
 protected:
  void SetUp() override {
    TProgramTest::SetUp();
    cfg = folder / "VestrelAutoService.cfg";
    platform = std::make_unique<sim::TPlatformSim>(StandInOptions());
  }
  void Set(const char* section, const char* key, const std::string& value) {
    WriteProfileValue(PathToUtf8(cfg), section, key, value);
  }
  // health's schedule "settings" text ("" when there is no answer).
  std::string ScheduleSaid() {
    const std::optional<TJson> health = Health();
    return health && health->Find("schedule") ? MemberText(*health->Find("schedule")->Find("settings")) : "";
  }
  std::string LastReload(const char* member) {
    const std::optional<TJson> health = Health();
    if (!health || !health->Find("settings")) return "";
    const TJson* last = health->Find("settings")->Find("lastReload");
    return last && last->Find(member) ? MemberText(*last->Find(member)) : "";
  }
  test::THttpReply AskReload() { return test::Post(port, "/system/reload"); }
  int Command(const std::vector<std::string>& args) {
    test::TProcess process(exe, args, {"XDG_RUNTIME_DIR=" + PathToUtf8(folder)}, folder / "out.txt");
    const int code = process.Wait(60s);
    output = test::ReadBytes(folder / "out.txt");
    return code;
  }

  std::filesystem::path cfg;
  std::unique_ptr<sim::TPlatformSim> platform;
  std::string output;
};

// Every way of asking takes the same live keys at once, says who asked, and names the keys that
// wait for the next start; who may call changes at the next request.
TEST_F(Reload, EachWayOfAskingTakesTheLiveKeys) {
  Seed(10);
  Set("Schedule", "ContractsAt", "03:00");
  platform->Start();
  auto program = Start();
  ASSERT_TRUE(Listening(*program));
  ASSERT_NE(ScheduleSaid().find("contracts at 03:00"), std::string::npos) << ScheduleSaid();

  const struct {
    const char* Way;
    std::function<void()> Ask;
    const char* By;
  } ways[] = {
      {"the local API",
       [&] {
         const test::THttpReply reply = AskReload();
         EXPECT_EQ(reply.Status, 200) << reply.Body;
         EXPECT_NE(reply.Body.find("\"result\":\"applied\",\"changed\":[\"[Schedule] ContractsAt\"]"), std::string::npos)
             << reply.Body;
       },
       "the local API (127.0.0.1)"},
      {"--reload",
       [&] {
         EXPECT_EQ(Command({"--reload"}), 0) << output;
         EXPECT_EQ(output.rfind("applied\nchanged: [Schedule] ContractsAt\n", 0), 0u) << output;
       },
       "the local API (127.0.0.1)"},
      {"SIGHUP", [&] { program->Signal(SIGHUP); }, "SIGHUP"},
      {"a save", [] {}, "the file was saved"},
  };
  int minute = 0;
  for (const auto& way : ways) {
    SCOPED_TRACE(way.Way);
    const std::string at = "03:0" + std::to_string(++minute);
    Set("Schedule", "ContractsAt", at);
    way.Ask();
    EXPECT_TRUE(test::WaitUntil([&] { return ScheduleSaid().find("contracts at " + at) != std::string::npos; }, 15s))
        << ScheduleSaid() << "\n" << Log();
    EXPECT_EQ(LastReload("by"), way.By);
    EXPECT_TRUE(LogGets("Settings reloaded (" + std::string(way.By) + "): [Schedule] ContractsAt")) << Log();
  }

  // A key of the next start: named, the old port still served.
  Set("Service", "APIPort", "1");
  test::THttpReply reply = AskReload();
  EXPECT_EQ(reply.Status, 200);
  EXPECT_NE(reply.Body.find("\"result\":\"unchanged\",\"changed\":[],\"needsRestart\":[\"[Service] APIPort\"]"),
            std::string::npos)
      << reply.Body;
  // Who may call: this PC is refused from the next request on, and let in again by a signal.
  Set("Service", "AllowedClients", "10.9.9.9");
  EXPECT_EQ(AskReload().Status, 200);
  EXPECT_EQ(test::Post(port, "/system/reload").Status, 403);
  Set("Service", "AllowedClients", "");
  program->Signal(SIGHUP);
  EXPECT_TRUE(test::WaitUntil([&] { return Health().has_value() && test::Post(port, "/system/reload").Status == 200; }, 10s));
  EXPECT_NE(Health()->Find("settings")->Find("needsRestart")->Items().size(), 0u);

  // A changed account: the old token is dropped, and the next beat logs in with the new one.
  Set("Service", "loginId", "plant02");
  EXPECT_EQ(AskReload().Status, 200);
  EXPECT_TRUE(LogGets("Platform account changed: the next heartbeat logs in anew")) << Log();
  EXPECT_EQ(MemberText(*Health()->Find("token")->Find("present")), "false");

  program->Signal(SIGTERM);
  EXPECT_EQ(program->Wait(20s), 0);
}

// A file with a mistake is rejected whole: the answer, health, metrics and the log say why, the
// program runs on as it was and the file is not touched; mended, it is taken.
TEST_F(Reload, ABadFileIsRejectedAndTheProgramRunsOn) {
  Seed(10);
  Set("Schedule", "ContractsAt", "03:00");
  Set("Service", "ReloadOnSave", "0");  // only the asked reloads here
  // Keys the program would lay into the file at its first use of them: here from the start, so
  // that the file's bytes are the test's alone.
  Set("Service", "RegNumIsNull", "0");
  Set("Service", "ProductionNum1", "001");
  Set("Service", "ProductionNum2", "002");
  platform->Start();
  auto program = Start();
  ASSERT_TRUE(Listening(*program));
  ASSERT_TRUE(LogGets("SynOnLine OK")) << Log();  // the login's token time is written by now
  Set("Schedule", "ContractsAt", "04:00");
  Set("Schedule", "EverySeconds", "soon");
  const std::string bytes = test::ReadBytes(cfg);
  const test::THttpReply reply = AskReload();
  EXPECT_EQ(reply.Status, 409);
  EXPECT_NE(reply.Body.find("\"result\":\"rejected\",\"changed\":[],\"needsRestart\":[],\"reason\":\"[Schedule] "
                            "EverySeconds: not a whole number above 0\""),
            std::string::npos)
      << reply.Body;
  EXPECT_EQ(Command({"--reload"}), 1);
  EXPECT_NE(output.find("rejected\nreason: [Schedule] EverySeconds: not a whole number above 0\n"), std::string::npos) << output;
  EXPECT_NE(ScheduleSaid().find("contracts at 03:00"), std::string::npos) << "the old schedule runs on";
  EXPECT_EQ(LastReload("result"), "rejected");
  EXPECT_TRUE(Health()->Find("settings")->Find("rejectedSince")->Kind() == TJson::TKind::String);
  test::THttpConnection connection(port);
  const std::string metrics = connection.Request("GET", "/system/metrics").Body;
  EXPECT_NE(metrics.find("\nvestrel_settings_last_reload_success 0\n"), std::string::npos) << metrics;
  EXPECT_NE(metrics.find("\nvestrel_settings_last_reload_timestamp_seconds "), std::string::npos) << metrics;
  EXPECT_TRUE(LogGets("WARNING")) << Log();
  EXPECT_NE(Log().find("Settings not reloaded (the local API (127.0.0.1)): [Schedule] EverySeconds: not a whole number "
                       "above 0; the program goes on with the settings it had"),
            std::string::npos)
      << Log();
  EXPECT_EQ(test::ReadBytes(cfg), bytes) << "a rejected file is never written";
  // With ReloadOnSave=0 a save alone is not taken, mended or not.
  Set("Schedule", "EverySeconds", "60");
  std::this_thread::sleep_for(5s);
  EXPECT_EQ(LastReload("result"), "rejected");
  program->Signal(SIGHUP);
  EXPECT_TRUE(test::WaitUntil([&] { return ScheduleSaid().find("contracts at 04:00") != std::string::npos; }, 10s))
      << Log();
  EXPECT_EQ(LastReload("result"), "applied");
  const std::string after = test::THttpConnection(port).Request("GET", "/system/metrics").Body;
  EXPECT_NE(after.find("\nvestrel_settings_last_reload_success 1\n"), std::string::npos) << after;
  program->Signal(SIGTERM);
  EXPECT_EQ(program->Wait(20s), 0);
}

// Reloads every second while the schedule drains 3 000 pots and the local API is asked at full
// rate: the schedule is planned anew between rounds, yet every pot is sent once and marked once,
// and every request is answered.
TEST_F(Reload, ReloadsDuringADrainSendAndMarkEachRowOnce) {
  const plant::TSeedCounts counts = Seed(3000);
  Set("Schedule", "Pushes", "1");
  Set("Schedule", "EverySeconds", "1");
  // A platform some way off: the drain lasts long enough for a reload a second to meet rounds.
  sim::TSimOptions options = StandInOptions();
  options.LatencyMin = 30ms;
  options.LatencyMax = 60ms;
  platform = std::make_unique<sim::TPlatformSim>(options);
  platform->Start();
  const int before = PotsMarked();
  auto program = Start();
  ASSERT_TRUE(Listening(*program));
  std::atomic<bool> done{false};
  std::atomic<int> asked{0}, unanswered{0};
  std::thread caller([&] {
    while (!done) {
      try {
        const int status = test::THttpConnection(port).Request("GET", "/system/health").Status;
        if (status != 200 && status != 503) ++unanswered;
      } catch (const std::exception&) {
        ++unanswered;
      }
      ++asked;
    }
  });
  int reloads = 0;
  std::set<std::string> results;
  const auto end = std::chrono::steady_clock::now() + 120s;
  while (PotsMarked() < before + counts.DuePots && std::chrono::steady_clock::now() < end) {
    Set("Schedule", "EverySeconds", reloads % 2 ? "1" : "2");
    Set("Alerts", "BehindMinutes", std::to_string(100 + reloads));
    const test::THttpReply reply = AskReload();
    const std::optional<TJson> answer = ParseJson(reply.Body);
    const std::string result = answer && answer->Find("result") ? MemberText(*answer->Find("result")) : "";
    results.insert(result == "applied" || result == "unchanged" ? result : reply.Body);
    ++reloads;
    std::this_thread::sleep_for(1s);
  }
  done = true;
  caller.join();
  EXPECT_EQ(PotsMarked(), before + counts.DuePots) << Log();
  EXPECT_GE(reloads, 3) << "the drain outlasted a few reloads";
  for (const std::string& result : results) EXPECT_TRUE(result == "applied" || result == "unchanged") << result;
  std::set<std::string> pots;
  for (const TJson& row : platform->Rows("SynProductionInfo")) {
    EXPECT_TRUE(pots.insert(MemberText(*row.Find("DiskNumber")) + "|" + MemberText(*row.Find("ProductionDate"))).second)
        << "sent twice";
  }
  EXPECT_EQ(static_cast<int>(pots.size()), counts.DuePots);
  EXPECT_GT(asked.load(), 0);
  EXPECT_EQ(unanswered.load(), 0);
  // The requests at full rate fill log file after log file: every one is read.
  const auto allLogs = [&] {
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator(folder / "logs")) text += test::ReadBytes(entry.path());
    return text;
  };
  EXPECT_TRUE(test::WaitUntil([&] { return allLogs().find("Schedule changed: pushes every ") != std::string::npos; }, 20s));
  EXPECT_NE(allLogs().find("Settings reloaded (the local API (127.0.0.1)): [Schedule] EverySeconds, [Alerts] BehindMinutes"),
            std::string::npos);
  program->Signal(SIGTERM);
  EXPECT_EQ(program->Wait(20s), 0);
}

}  // namespace
}  // namespace vestrel

#endif
