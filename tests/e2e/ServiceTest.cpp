// The real program on Linux, driven over HTTP with the platform stand-in on the platform's port and
// a seeded SQLite plant database beside it.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <thread>

#include "BuildSettings.h"
#include "PlatformSim.h"
#include "config/ProfileFile.h"
#include "support/HttpClient.h"
#include "support/PlantDb.h"
#include "support/TakenPort.h"
#include "support/ProgramFixture.h"
#include "push/PlantTables.h"

namespace vestrel {
namespace {

using namespace std::chrono_literals;

using test::WaitForPort;

class Service : public test::TProgramTest {};

std::string MessageOf(const std::string& body) {
  const auto json = ParseJson(body);
  return json && json->Find("message") ? json->Find("message")->Text() : "";
}

TEST_F(Service, ServesEveryRouteHeartbeatsAndStopsOnSigterm) {
  const plant::TSeedCounts counts = Seed(80);
  sim::TSimOptions options;
  options.Port = VESTREL_PLATFORM_PORT;
  options.Accounts = {{"plant01", "secret"}};
  options.Contracts = *ParseJson(R"([{"RegNum":"HT-2024-1000","TurningOverDate":"2024-01-05","QualityProjectInfoList":)"
                                 R"([{"ProjectName":"第1号楼工程","ProjectCode":"XM100000","ProjectAddress":"经开区1号路",)"
                                 R"("ConstructionUnit":"中建三局第一建设工程有限责任公司"}]}])");
  sim::TPlatformSim platform(options);
  platform.Start();
  auto program = Start();
  ASSERT_TRUE(Listening(*program));

  // The database gone before any request drew a connection of its own: 500 with the connection
  // error; the program goes on.
  std::filesystem::rename(folder / "plant.db", folder / "plant.moved");
  const auto down = test::Post(port, "/SynCheckData");
  EXPECT_EQ(down.Status, 500);
  EXPECT_EQ(MessageOf(down.Body), "连接数据库(Database)失败!");
  std::filesystem::rename(folder / "plant.moved", folder / "plant.db");

  // The engine: GET and OPTIONS find no route, static files with 304, the 5 MiB refusal.
  {
    test::THttpConnection connection(port);
    EXPECT_EQ(connection.Request("GET", "/SynOnLine").Status, 404);
    EXPECT_EQ(connection.Request("OPTIONS", "/SynOnLine").Status, 404);
    std::filesystem::create_directories(folder / "www");
    test::WriteBytes(folder / "www" / "index.html", "<p>plant</p>");
    const auto index = connection.Request("GET", "/");
    EXPECT_EQ(index.Body, "<p>plant</p>");
    EXPECT_EQ(connection.Request("GET", "/index.html", "If-Modified-Since: " + index.Header("Last-Modified") + "\r\n")
                  .Status,
              304);
    connection.SendRaw("POST /SynOnLine HTTP/1.1\r\nHost: x\r\nContent-Length: 6000000\r\n\r\n");
    EXPECT_EQ(connection.Read().Status, 413);
  }

  // Before any login the pushes are refused (empty answers).
  EXPECT_EQ(test::Post(port, "/SynProductionInfo").Body, "");
  const auto login = test::Post(port, "/gettoken", "Content-Type: application/x-www-form-urlencoded\r\n",
                                "loginId=plant01&passWord=secret");
  EXPECT_EQ(login.Status, 200);
  EXPECT_NE(login.Body.find("\"Result\":0"), std::string::npos) << login.Body;
  const auto contracts = test::Post(port, "/GetContractList?startDate=2024-01-01");
  EXPECT_EQ(contracts.Status, 200);
  EXPECT_NE(contracts.Body.find("\"total\":1"), std::string::npos) << contracts.Body;

  auto drain = [&](const char* route) {
    int rows = 0;
    for (int call = 0; call < 100; ++call) {
      const auto reply = test::Post(port, route);
      EXPECT_EQ(reply.Status, 200);
      if (reply.Body.empty()) break;
      EXPECT_NE(reply.Body.find("\"Result\":0"), std::string::npos) << reply.Body;
    }
    for (const auto& r : platform.Requests()) rows += r.Operation == std::string(route + 1);
    return rows;
  };
  // One platform call per batch: the seeded backlog in batches of 50 and 20, nothing sent twice.
  EXPECT_EQ(drain("/SynProductionInfo"), (counts.DuePots + 49) / 50);
  EXPECT_EQ(drain("/SynCheckData"), (counts.DueTests + 19) / 20);
  EXPECT_GT(drain("/SynProductionData"), 0);
  EXPECT_EQ(static_cast<int>(platform.Rows("SynProductionInfo").size()), counts.DuePots);
  EXPECT_EQ(static_cast<int>(platform.Rows("SynCheckData").size()), counts.DueTests);
  EXPECT_GT(platform.Rows("SynProductionData").size(), 0u);
  auto db = std::make_unique<TOdbcConnection>(plant::SqliteConnectionString(PathToUtf8(folder / "plant.db"), false),
                                              10, TSqlDialect::Sqlite);
  EXPECT_EQ(test::ScalarText(*db, "SELECT count(*) FROM CPPressure_M PM JOIN CPPressure P ON P.TSK_ID=PM.TSK_ID "
                                  "WHERE P.TSK_ISUP=2 AND ifnull(PM.IsUpLoad,0)=0 AND date(PM.CollectionDate)>='" +
                                      SixMonthWindowDate(TSystemClock().Now()) + "'"),
            "0");
  db.reset();

  // The first beat comes about a second after the start (the test's first interval).
  EXPECT_TRUE(LogGets("SynOnLine OK"));
  const auto beat = test::Post(port, "/SynOnLine");
  EXPECT_EQ(beat.Status, 200);
  EXPECT_TRUE(LogGets("INFO    ] POST:/SynOnLine [127.0.0.1] -> VestrelController.TVestrel_Controller.SynOnLine - 200 OK"));

  // A second instance is refused and leaves the first alone.
  auto second = Start();
  EXPECT_EQ(second->Wait(10s), 0);
  EXPECT_NE(test::ReadBytes(folder / "stderr.txt").find("Corvane软件上传Vestrel上报服务SynOnLine已经运行"),
            std::string::npos);
  EXPECT_TRUE(program->Running());

  program->Signal(SIGTERM);
  EXPECT_EQ(program->Wait(10s), 0);
  EXPECT_NE(test::LastLine(Log()).find("DoStop OK"), std::string::npos) << test::LastLine(Log());
  platform.Stop();
}

TEST_F(Service, SigtermDuringASlowPlatformCallEndsPromptly) {
  Seed(5);
  sim::TSimOptions options;
  options.Port = VESTREL_PLATFORM_PORT;
  options.Accounts = {{"plant01", "secret"}};
  sim::TPlatformSim platform(options);
  platform.Start();
  // Every beat and request waits a minute for its answer: the first beat (after 1 s) on the main
  // thread and a request on a listener thread are both in flight when the stop comes.
  platform.Misbehave("SynOnLine", sim::TSimMode::Slow, -1, std::chrono::milliseconds(60000));
  auto program = Start();
  ASSERT_TRUE(Listening(*program));
  test::THttpReply reply;
  std::thread client([&] { reply = test::Post(port, "/SynOnLine"); });
  auto beats = [&] {
    int n = 0;
    for (const auto& r : platform.Requests()) n += r.Operation == "SynOnLine";
    return n;
  };
  for (int i = 0; i < 400 && beats() < 2; ++i) std::this_thread::sleep_for(25ms);
  ASSERT_EQ(beats(), 2) << Log();
  const auto stop = std::chrono::steady_clock::now();
  program->Signal(SIGTERM);
  EXPECT_EQ(program->Wait(20s), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - stop, 5s) << "the Windows service's wait hint depends on it";
  client.join();
  // The request either got no answer (and its line says so) or the cancelled call's empty one.
  const std::string log = Log();
  if (reply.Status == 0) {
    EXPECT_NE(log.find("not delivered"), std::string::npos) << log;
  } else {
    EXPECT_EQ(reply.Status, 200);
    EXPECT_EQ(reply.Body, "");
  }
  EXPECT_NE(log.find("!SynOnLine=The platform call was cancelled"), std::string::npos) << log;
  EXPECT_NE(log.find("DoStop OK"), std::string::npos);
  platform.Stop();
}

// SIGTERM 0.3 s into a pot batch the platform answers after 0.8 s: the batch is marked and its
// answer written (it would otherwise go again after the restart), and the process ends at once
// after it; with a check-report batch beside it that the platform never answers, that one is
// cancelled unmarked once the grace is over, and the process still ends within 5 s.
TEST_F(Service, AStopLetsAnAnsweredPushBeMarked) {
  const plant::TSeedCounts counts = Seed(250);
  ASSERT_GE(counts.DuePots, 100);
  ASSERT_GT(counts.DueTests, 0);
  sim::TSimOptions options;
  options.Port = VESTREL_PLATFORM_PORT;
  options.Accounts = {{"plant01", "secret"}};
  sim::TPlatformSim platform(options);
  platform.Start();
  auto marked = [&](const char* sql) {
    TOdbcConnection db(plant::SqliteConnectionString(PathToUtf8(folder / "plant.db"), false), 10, TSqlDialect::Sqlite);
    return std::stoi(test::ScalarText(db, sql));
  };
  const char kPots[] = "SELECT count(*) FROM ciGongKongJL WHERE GKJL_ISVESTRELUP=1";
  const char kReports[] = "SELECT count(*) FROM CPPressure WHERE TSK_ISUP=2";
  for (const bool withAHangingCall : {false, true}) {
    SCOPED_TRACE(withAHangingCall ? "beside a call that is never answered" : "the only call");
    auto program = Start();
    ASSERT_TRUE(Listening(*program));
    test::Post(port, "/GetToken", "Content-Type: application/x-www-form-urlencoded\r\n", "loginId=plant01&passWord=secret");
    const int potsBefore = marked(kPots);
    const int reportsBefore = marked(kReports);
    const size_t requestsBefore = platform.Requests().size();
    platform.Misbehave("SynProductionInfo", sim::TSimMode::Slow, 1, 800ms);
    if (withAHangingCall) platform.Misbehave("SynCheckData", sim::TSimMode::Slow, -1, 60000ms);
    test::THttpReply pots, reports;
    std::thread potClient([&] { pots = test::Post(port, "/SynProductionInfo"); });
    std::thread reportClient;
    if (withAHangingCall) reportClient = std::thread([&] { reports = test::Post(port, "/SynCheckData"); });
    ASSERT_TRUE(test::WaitUntil([&] { return platform.Requests().size() >= requestsBefore + (withAHangingCall ? 2 : 1); }, 10s));
    std::this_thread::sleep_for(300ms);
    const auto stop = std::chrono::steady_clock::now();
    program->Signal(SIGTERM);
    EXPECT_EQ(program->Wait(20s), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - stop, withAHangingCall ? 5s : 2s);
    potClient.join();
    if (reportClient.joinable()) reportClient.join();
    EXPECT_EQ(marked(kPots), potsBefore + 50);
    EXPECT_EQ(pots.Status, 200);
    EXPECT_NE(pots.Body.find("\"Result\":0"), std::string::npos) << pots.Body;
    EXPECT_EQ(marked(kReports), reportsBefore);
    EXPECT_EQ(reports.Body.find("\"Result\":0"), std::string::npos) << reports.Body;
    const std::string log = Log();
    EXPECT_NE(log.find("推送生产信息成功"), std::string::npos) << log;
    if (withAHangingCall) {
      EXPECT_NE(log.find("The platform call was cancelled"), std::string::npos) << log;
    }
    EXPECT_NE(test::LastLine(log).find("DoStop OK"), std::string::npos) << test::LastLine(log);
  }
  platform.Stop();
}

TEST_F(Service, NotStartedWhenThePortIsTakenOrTheDatabaseIsMissing) {
  const test::TTakenPort taken("0.0.0.0", port);
  Seed(5);
  auto program = Start();
  EXPECT_EQ(program->Wait(10s), 1);
  EXPECT_NE(test::ReadBytes(folder / "stderr.txt").find("not started"), std::string::npos);
  EXPECT_NE(Log().find("[ERROR   ] Not started: Could not bind socket."), std::string::npos) << Log();

  std::filesystem::remove(folder / "plant.db");
  auto again = Start();
  EXPECT_EQ(again->Wait(10s), 1);
  EXPECT_NE(Log().find("连接数据库(Database)失败!"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(folder / "plant.db"));
}

TEST_F(Service, InstallAndUninstallASystemdUnit) {
  Seed(5);
  std::filesystem::create_directories(folder / "units");
  const auto unit = folder / "units" / "VestrelAutoServiceSynOnLine.service";
  auto install = Start({"/install"});
  EXPECT_EQ(install->Wait(10s), 0);
  const std::string text = test::ReadBytes(unit);
  EXPECT_NE(text.find("Description=Corvane软件上传Vestrel上报服务SynOnLine\n"), std::string::npos) << text;
  EXPECT_NE(text.find("ExecStart=\"" + PathToUtf8(exe) + "\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Restart=on-failure\n"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(folder / "VestrelAutoService.cfg"));  // the main module was created
  EXPECT_EQ(Start({"-UNINSTALL", "/silent"})->Wait(10s), 0);
  EXPECT_FALSE(std::filesystem::exists(unit));
  auto again = Start({"\\Uninstall"});
  EXPECT_EQ(again->Wait(10s), 1);
  EXPECT_NE(test::ReadBytes(folder / "stderr.txt").find("failed to uninstall with error"), std::string::npos);
}

}  // namespace
}  // namespace vestrel

#endif
