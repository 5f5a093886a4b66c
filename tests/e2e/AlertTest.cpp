// Plant IT told when reporting stops (Linux, the real program): a group robot of the tests' own on
// loopback gets one message when a pot is parked and one when it is delivered after its release,
// one when the platform fails for DownMinutes; a robot that is down changes nothing else and is
// logged once; its key never reaches the log. And the support bundle, opened by Python's zipfile.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>

#include "BuildSettings.h"
#include "PlatformSim.h"
#include "support/PlantDb.h"
#include "support/ProgramFixture.h"
#include "support/TestCa.h"
#include "support/TlsServer.h"
#include "support/WebhookReceiver.h"

namespace vestrel {
namespace {

using namespace std::chrono_literals;

const char kRobotKey[] = "R0B0T-K3Y-693";

class Alerts : public test::TProgramTest {
 protected:
  void SetUp() override {
    TProgramTest::SetUp();
    counts = Seed(300);
    platform = std::make_unique<sim::TPlatformSim>(StandInOptions());
    // Quick looks and three seconds to settle, for a trial (a stuck batch goes in parts well within
    // them); nothing behind for hours here.
    Set("WatchEveryMs", "200");
    Set("SettleMs", "3000");
    Set("BehindMinutes", "1000000");
    Set("WebhookUrl", "http://127.0.0.1:" + std::to_string(robot.Port()) + "/cgi-bin/webhook/send?key=" + kRobotKey);
    WriteProfileValue(PathToUtf8(folder / "VestrelAutoService.cfg"), "Service", "Mixing_Station", "一号搅拌站");
  }
  void Set(const char* key, const std::string& value) {
    WriteProfileValue(PathToUtf8(folder / "VestrelAutoService.cfg"), "Alerts", key, value);
  }
  // The program logs in with the plant's account through its local API.
  void LogIn() {
    test::Post(port, "/GetToken", "Content-Type: application/x-www-form-urlencoded\r\n", "loginId=plant01&passWord=secret");
  }
  // The platform answers 503 to every call from now on, and five pushes fail against it.
  void PushAgainstAFailingPlatform() {
    platform->Misbehave("", sim::TSimMode::Http503, -1);
    for (int i = 0; i < 5; ++i) {
      test::Post(port, "/SynCheckData");
      std::this_thread::sleep_for(300ms);
    }
  }
  // The content of every message the robot got.
  std::vector<std::string> Contents() {
    std::vector<std::string> contents;
    for (const auto& message : robot.Messages()) {
      const auto body = ParseJson(message.Body);
      EXPECT_TRUE(body && body->Find("msgtype") && MemberText(*body->Find("msgtype")) == "text") << message.Body;
      const TJson* text = body ? body->Find("text") : nullptr;
      contents.push_back(text && text->Find("content") ? MemberText(*text->Find("content")) : "");
    }
    return contents;
  }

  test::TWebhookReceiver robot;
  plant::TSeedCounts counts;
  std::unique_ptr<sim::TPlatformSim> platform;
};

// A pot the platform refuses is parked: one message names the kind and the platform's reason;
// released and delivered, one recovery message. The robot's key is in its address, never in the log.
TEST_F(Alerts, AParkedPotIsOneMessageAndItsDeliveryARecovery) {
  platform->Start();
  auto program = Start();
  ASSERT_TRUE(Listening(*program));
  LogIn();
  platform->Misbehave("SynProductionInfo", sim::TSimMode::Result1, 1);
  test::Post(port, "/SynProductionInfo");
  std::string data;
  for (const auto& request : platform->Requests()) {
    if (request.Operation != "SynProductionInfo") continue;
    for (const auto& [name, value] : request.Query) data = name == "data" ? value : data;
  }
  const auto batch = ParseJson(data);
  ASSERT_TRUE(batch && batch->Find("rows") && batch->Find("rows")->Items().size() > 20) << data;
  const TJson& row = batch->Find("rows")->Items()[20];
  platform->Poison("SynProductionInfo", {{"ProductionSerialNumber", MemberText(*row.Find("ProductionSerialNumber"))},
                                         {"DiskNumber", MemberText(*row.Find("DiskNumber"))}});
  const int before = PotsMarked();
  for (int i = 0; i < 10 && test::Post(port, "/SynProductionInfo").Body != ""; ++i) {
  }
  ASSERT_TRUE(test::WaitUntil([&] { return !robot.Messages().empty(); }, 15s)) << Log();
  std::this_thread::sleep_for(3500ms);  // nothing more comes of it
  std::vector<std::string> contents = Contents();
  ASSERT_EQ(contents.size(), 1u) << (contents.empty() ? "" : contents.back());
  EXPECT_NE(contents[0].find("【Vestrel 上报服务】告警\n站点：一号搅拌站（plant01）\n生产信息（盘记录）有记录被暂停上报（1 条，平台原因：第1条数据校验失败"),
            std::string::npos)
      << contents[0];
  EXPECT_NE(contents[0].find("状态页：http://127.0.0.1:" + std::to_string(port) + "/"), std::string::npos) << contents[0];
  EXPECT_EQ(robot.Messages()[0].Target, std::string("/cgi-bin/webhook/send?key=") + kRobotKey);
  test::THttpConnection connection(port);
  const auto health = ParseJson(connection.Request("GET", "/system/health").Body);
  ASSERT_TRUE(health);
  const TJson& active = *health->Find("alerts")->Find("active");
  ASSERT_EQ(active.Items().size(), 1u);
  EXPECT_EQ(MemberText(*active.Items()[0].Find("state")), "parked");
  const std::string metrics = connection.Request("GET", "/system/metrics").Body;
  EXPECT_NE(metrics.find("vestrel_alert_active{state=\"parked\",kind=\"SynProductionInfo\"} 1"), std::string::npos);
  // How far behind: the pots taken at a rate, the check reports not pushed at all (no rate yet).
  const TJson& pots = health->Find("pushes")->Items()[0];
  const TJson& reports = health->Find("pushes")->Items()[1];
  EXPECT_GT(std::stod(MemberText(*pots.Find("rowsPerMinute"))), 0.0) << WriteCompactJson(pots);
  const double rate = std::stod(MemberText(*pots.Find("rowsPerMinute")));
  const long long due = std::stoll(MemberText(*pots.Find("due")));
  EXPECT_EQ(MemberText(*pots.Find("eta")), std::to_string(static_cast<long long>(due / rate * 60 + 0.5)))
      << WriteCompactJson(pots);
  EXPECT_TRUE(ParseDateTime(MemberText(*reports.Find("oldestDue")))) << WriteCompactJson(reports);
  EXPECT_EQ(MemberText(*reports.Find("eta")), "null");
  EXPECT_NE(metrics.find("vestrel_oldest_due_age_seconds{kind=\"SynCheckData\"} "), std::string::npos);
  EXPECT_EQ(metrics.find("vestrel_oldest_due_age_seconds{kind=\"SynCheckData\"} 0\n"), std::string::npos);

  // Released once the platform takes it, the pot is delivered: one recovery.
  platform->ClearPoison();
  test::TProcess release(exe, {"--release", "SynProductionInfo", "all"}, {"XDG_RUNTIME_DIR=" + PathToUtf8(folder)},
                         folder / "release.txt");
  ASSERT_EQ(release.Wait(30s), 0) << test::ReadBytes(folder / "release.txt");
  test::Post(port, "/SynProductionInfo");
  EXPECT_GT(PotsMarked(), before);
  ASSERT_TRUE(test::WaitUntil([&] { return robot.Messages().size() >= 2; }, 15s)) << Log();
  contents = Contents();
  EXPECT_EQ(contents[1].rfind("【Vestrel 上报服务】已恢复\n站点：一号搅拌站（plant01）\n已恢复：生产信息（盘记录）有暂停上报的记录", 0), 0u)
      << contents[1];
  EXPECT_EQ(Log().find(kRobotKey), std::string::npos) << "the robot's key in the log";
  EXPECT_NE(Log().find("[WARNING ] Alert: rows parked (SynProductionInfo) since "), std::string::npos) << Log();
  // The log's writer is a thread of its own: the line may reach the file after the message.
  EXPECT_TRUE(test::WaitUntil([&] { return Log().find("[INFO    ] Recovered: rows parked (SynProductionInfo)") != std::string::npos; }, 5s))
      << Log();
}

// A platform answering 503 for DownMinutes (0 here: at once) is one message, however many calls
// fail; a robot that is down changes no answer of the local API and is logged once.
TEST_F(Alerts, AFailingPlatformIsOneMessageAndARobotDownIsLoggedOnce) {
  Set("DownMinutes", "0");
  platform->Start();
  auto program = Start();
  ASSERT_TRUE(Listening(*program));
  LogIn();
  PushAgainstAFailingPlatform();
  ASSERT_TRUE(test::WaitUntil([&] { return !robot.Messages().empty(); }, 15s)) << Log();
  std::this_thread::sleep_for(1s);
  const std::vector<std::string> contents = Contents();
  ASSERT_EQ(contents.size(), 1u) << contents.back();
  EXPECT_NE(contents[0].find("平台无法连接或持续返回错误（HTTP 503）"), std::string::npos) << contents[0];

  // The robot goes down: the pushes answer as fast as before, and its failure is said once.
  Set("WebhookUrl", "http://127.0.0.1:1/send?key=" + std::string(kRobotKey));
  program->Signal(SIGTERM);
  ASSERT_EQ(program->Wait(20s), 0);
  program = Start();
  ASSERT_TRUE(Listening(*program));
  LogIn();
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) test::Post(port, "/SynCheckData");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  ASSERT_TRUE(LogGets("Alert message not delivered (platform_down)", 30s)) << Log();
  std::this_thread::sleep_for(1s);
  const std::string log = Log();
  EXPECT_EQ(log.find("Alert message not delivered"), log.rfind("Alert message not delivered")) << log;
  EXPECT_EQ(log.find(kRobotKey), std::string::npos);
  test::THttpConnection connection(port);
  const auto health = ParseJson(connection.Request("GET", "/system/health").Body);
  ASSERT_TRUE(health);
  EXPECT_NE(MemberText(*health->Find("alerts")->Find("deliveryError")), "");
}

// A robot's address changed while the program runs, and reloaded: the next message, the
// platform's recovery, goes to the new robot; the old one gets nothing more.
TEST_F(Alerts, ANewRobotGetsTheNextMessageWithoutARestart) {
  Set("DownMinutes", "0");
  platform->Start();
  auto program = Start();
  ASSERT_TRUE(Listening(*program));
  LogIn();
  PushAgainstAFailingPlatform();
  ASSERT_TRUE(test::WaitUntil([&] { return !robot.Messages().empty(); }, 15s)) << Log();

  test::TWebhookReceiver second;
  Set("WebhookUrl", "http://127.0.0.1:" + std::to_string(second.Port()) + "/cgi-bin/webhook/send?key=" + kRobotKey);
  const test::THttpReply reply = test::Post(port, "/system/reload");
  EXPECT_NE(reply.Body.find("\"changed\":[\"[Alerts] WebhookUrl\"]"), std::string::npos) << reply.Body;
  platform->ClearMisbehaviour();
  test::Post(port, "/SynCheckData");
  ASSERT_TRUE(test::WaitUntil([&] { return !second.Messages().empty(); }, 20s)) << Log();
  EXPECT_NE(second.Messages()[0].Body.find("\\u5DF2\\u6062\\u590D"), std::string::npos)  // 已恢复
      << second.Messages()[0].Body;
  EXPECT_EQ(Log().find(kRobotKey), std::string::npos);
  program->Signal(SIGTERM);
  EXPECT_EQ(program->Wait(20s), 0);
  EXPECT_EQ(robot.Messages().size(), 1u) << "the old robot got only the alert";
}

// A platform whose clock is ten minutes ahead: health and --check say so, and it is an alert.
TEST_F(Alerts, AClockTenMinutesOffIsSaid) {
  platform.reset();
  sim::TSimOptions options = StandInOptions();
  options.ClockOffset = std::chrono::seconds(600);
  platform = std::make_unique<sim::TPlatformSim>(options);
  platform->Start();
  auto program = Start();
  ASSERT_TRUE(Listening(*program));
  LogIn();
  test::THttpConnection connection(port);
  const auto health = ParseJson(connection.Request("GET", "/system/health").Body);
  ASSERT_TRUE(health && health->Find("clock"));
  const long long offset = std::stoll(MemberText(*health->Find("clock")->Find("platformOffsetSeconds")));
  EXPECT_GE(offset, 598);
  EXPECT_LE(offset, 602);
  ASSERT_TRUE(test::WaitUntil([&] { return !robot.Messages().empty(); }, 15s)) << Log();
  EXPECT_NE(Contents()[0].find("本机时钟比平台慢 "), std::string::npos) << Contents()[0];
  // While an alert is active, health (and the page's badge, which reads it) is not healthy.
  test::THttpConnection again(port);
  const auto alerted = again.Request("GET", "/system/health");
  EXPECT_EQ(alerted.Status, 503) << alerted.Body;
  EXPECT_NE(alerted.Body.find(R"("healthy":false)"), std::string::npos) << alerted.Body;
  test::TProcess check(exe, {"--check"}, {"XDG_RUNTIME_DIR=" + PathToUtf8(folder)}, folder / "check.txt");
  EXPECT_EQ(check.Wait(60s), 1);
  const std::string said = test::ReadBytes(folder / "check.txt");
  EXPECT_NE(said.find("clock: the platform's clock is "), std::string::npos) << said;
  EXPECT_NE(said.find(" s ahead of this PC's - more than 5 minutes: set this PC's clock"), std::string::npos) << said;
  EXPECT_NE(said.find("verdict: NOT OK - clock"), std::string::npos) << said;
}

// --test-alert sends one message and says what the receiver answered.
TEST_F(Alerts, TheTestMessageSaysWhatTheRobotAnswered) {
  test::TProcess taken(exe, {"--test-alert"}, {"XDG_RUNTIME_DIR=" + PathToUtf8(folder)}, folder / "alert.txt");
  EXPECT_EQ(taken.Wait(30s), 0);
  std::string output = test::ReadBytes(folder / "alert.txt");
  EXPECT_NE(output.find("test-alert: the receiver answered HTTP 200: {\"errcode\":0,\"errmsg\":\"ok\"}"), std::string::npos) << output;
  EXPECT_EQ(output.find(kRobotKey), std::string::npos) << output;
  ASSERT_EQ(Contents().size(), 1u);
  EXPECT_NE(Contents()[0].find("测试消息\n站点：一号搅拌站（plant01）"), std::string::npos) << Contents()[0];
  robot.Answer(R"({"errcode":93000,"errmsg":"invalid webhook url"})");
  test::TProcess refused(exe, {"--test-alert"}, {"XDG_RUNTIME_DIR=" + PathToUtf8(folder)}, folder / "alert.txt");
  EXPECT_EQ(refused.Wait(30s), 1);
  output = test::ReadBytes(folder / "alert.txt");
  EXPECT_NE(output.find("test-alert: NOT taken"), std::string::npos) << output;
}

// A robot at an https address, its certificate from the plant's own authority ([Network] CaFile):
// --test-alert delivers to it, and --check shows the route and the certificate, warning of its end
// within 30 days; the robot's key is in neither output.
TEST_F(Alerts, AnHttpsRobotIsReachedAndTheCheckShowsItsCertificate) {
  const test::TTestPki pki = test::MakeTestPki(folder / "pki");
  test::TTlsServer secure(pki.Good);
  Set("WebhookUrl", "https://localhost:" + std::to_string(secure.Port()) + "/cgi-bin/webhook/send?key=" + kRobotKey);
  WriteProfileValue(PathToUtf8(folder / "VestrelAutoService.cfg"), "Network", "CaFile", "pki/ca.pem");
  test::TProcess sent(exe, {"--test-alert"}, {"XDG_RUNTIME_DIR=" + PathToUtf8(folder)}, folder / "alert.txt");
  EXPECT_EQ(sent.Wait(30s), 0);
  const std::string alert = test::ReadBytes(folder / "alert.txt");
  EXPECT_NE(alert.find("test-alert: taken"), std::string::npos) << alert;
  ASSERT_EQ(secure.Requests().size(), 1u);
  EXPECT_EQ(secure.Requests()[0].Target, std::string("/cgi-bin/webhook/send?key=") + kRobotKey);

  test::TProcess check(exe, {"--check"}, {"XDG_RUNTIME_DIR=" + PathToUtf8(folder)}, folder / "check.txt");
  check.Wait(60s);
  const std::string said = test::ReadBytes(folder / "check.txt");
  const std::string host = "https://localhost:" + std::to_string(secure.Port());
  EXPECT_NE(said.find("alerts: the robot's host " + host + " answers"), std::string::npos) << said;
  EXPECT_NE(said.find("alerts: route direct"), std::string::npos) << said;
  EXPECT_NE(said.find("certificate \"CN=localhost,O=Vestrel tests\" issued by \"CN=Vestrel Test CA,O=Vestrel tests\""),
            std::string::npos)
      << said;
  EXPECT_NE(said.find(" - WARNING: it expires within 30 days"), std::string::npos) << said;
  EXPECT_EQ((alert + said).find(kRobotKey), std::string::npos);
  ASSERT_EQ(secure.Requests().size(), 2u);
  EXPECT_EQ(secure.Requests()[1].Target, "/") << "the check asks for the host's root, never the robot's address";
  EXPECT_EQ(secure.Requests()[1].Body, "");
}

// The support bundle: a zip Python's own reader opens, holding what a support request needs and
// no password or robot key.
TEST_F(Alerts, TheSupportBundleHoldsWhatHelpNeedsAndNoSecret) {
  WriteProfileValue(PathToUtf8(folder / "VestrelAutoService.cfg"), "Database", "Password", "Db-Pa55");
  WriteProfileValue(PathToUtf8(folder / "VestrelAutoService.cfg"), "Alerts", "WebhookSecret", "SEC-S3CR3T");
  // A proxy with its login, which the platform's loopback address goes around.
  WriteProfileValue(PathToUtf8(folder / "VestrelAutoService.cfg"), "Network", "Proxy", "http://it:Pr0xy-Pa55@127.0.0.1:1");
  WriteProfileValue(PathToUtf8(folder / "VestrelAutoService.cfg"), "Network", "NoProxy", "127.0.0.1");
  platform->Start();
  auto program = Start();
  ASSERT_TRUE(Listening(*program));
  LogIn();
  test::Post(port, "/SynProductionInfo");
  // A journal day a week and a day old is left out; the package's notes go in. The configuration
  // saved again by Notepad as "Unicode" (UTF-16 with its byte-order mark) is still masked.
  test::WriteBytes(folder / "journal" / ("VestrelJournal-" + FormatDate(AddMillis(TSystemClock().Now(), -8 * 86400000LL)) + ".csv"),
                   "old\r\n");
  test::WriteBytes(folder / "PACKAGE.txt", "version: test\r\n");
  program->Signal(SIGTERM);
  ASSERT_EQ(program->Wait(20s), 0);
  const std::string utf8 = test::ReadBytes(folder / "VestrelAutoService.cfg");
  std::string ascii;  // the file with its non-ASCII lines left out, so it converts byte for byte
  for (size_t start = 0; start < utf8.size();) {
    const size_t end = utf8.find('\n', start) == std::string::npos ? utf8.size() : utf8.find('\n', start) + 1;
    const std::string line = utf8.substr(start, end - start);
    if (std::all_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) ascii += line;
    start = end;
  }
  std::string utf16 = "\xFF\xFE";
  for (char c : ascii) {
    utf16 += c;
    utf16 += '\0';
  }
  test::WriteBytes(folder / "VestrelAutoService.cfg", utf16);
  // A link in logs/ to a file outside the program's folder is not followed into the bundle.
  const std::filesystem::path outside = folder.parent_path() / (folder.filename().string() + "-outside.txt");
  test::WriteBytes(outside, "OUTSIDE-SECRET");
  std::filesystem::create_symlink(outside, folder / "logs" / "linked.log");
  program = Start();
  ASSERT_TRUE(Listening(*program));
  test::TProcess bundle(exe, {"--support-bundle", PathToUtf8(folder / "bundle.zip")},
                        {"XDG_RUNTIME_DIR=" + PathToUtf8(folder)}, folder / "bundle.txt");
  ASSERT_EQ(bundle.Wait(60s), 0) << test::ReadBytes(folder / "bundle.txt");
  const std::string script =
      "import sys, zipfile, json\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "assert z.testzip() is None\n"
      "names = z.namelist()\n"
      "print(' '.join(sorted(n for n in names if '/' not in n)))\n"
      "print(sum(n.startswith('journal/VestrelJournal-') for n in names), sum(n.startswith('logs/') for n in names))\n"
      "about = z.read('about.txt').decode()\n"
      "assert 'system: ' in about and 'ODBC drivers installed: ' in about and 'platform clock minus this PC' in about, about\n"
      "json.loads(z.read('health.json'))\n"
      "for n in names:\n"
      "    d = z.read(n)\n"
      "    for secret in (b'secret', b'Db-Pa55', b'OUTSIDE-SECRET', b'SEC-S3CR3T', b'Pr0xy-Pa55', b'" + std::string(kRobotKey) + "'):\n"
      "        assert secret not in d, (n, secret)\n"
      "print(z.read('VestrelAutoService.cfg').count(b'=***'))\n";
  test::WriteBytes(folder / "open.py", script);
  FILE* pipe = popen(("python3 '" + PathToUtf8(folder / "open.py") + "' '" + PathToUtf8(folder / "bundle.zip") + "' 2>&1").c_str(), "r");
  ASSERT_TRUE(pipe);
  std::string said;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe)) said += buffer;
  EXPECT_EQ(pclose(pipe), 0) << said;
  EXPECT_EQ(said, "PACKAGE.txt VestrelAutoService.cfg about.txt check.txt health.json\n1 1\n3\n") << said;
  EXPECT_EQ(std::system(("unzip -tq '" + PathToUtf8(folder / "bundle.zip") + "' >/dev/null").c_str()), 0);
  EXPECT_EQ(std::filesystem::status(folder / "bundle.zip").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::filesystem::remove(outside);

  // A path that names anything already there is refused and left as it is: the program's own
  // configuration, an earlier bundle, a folder.
  std::filesystem::create_directories(folder / "empty");
  for (const char* taken : {"VestrelAutoService.cfg", "bundle.zip", "empty"}) {
    SCOPED_TRACE(taken);
    const std::string before = std::filesystem::is_directory(folder / taken) ? "" : test::ReadBytes(folder / taken);
    test::TProcess again(exe, {"--support-bundle", PathToUtf8(folder / taken)}, {"XDG_RUNTIME_DIR=" + PathToUtf8(folder)},
                         folder / "again.txt");
    EXPECT_EQ(again.Wait(60s), 1);
    EXPECT_NE(test::ReadBytes(folder / "again.txt").find("already exists"), std::string::npos) << test::ReadBytes(folder / "again.txt");
    if (!before.empty()) {
      EXPECT_EQ(test::ReadBytes(folder / taken), before);
    }
  }
  EXPECT_TRUE(std::filesystem::is_directory(folder / "empty"));
  // A folder that cannot be written is said with the system's reason.
  test::TProcess nowhere(exe, {"--support-bundle", PathToUtf8(folder / "no-such-folder" / "b.zip")},
                         {"XDG_RUNTIME_DIR=" + PathToUtf8(folder)}, folder / "nowhere.txt");
  EXPECT_EQ(nowhere.Wait(60s), 1);
  EXPECT_NE(test::ReadBytes(folder / "nowhere.txt").find("cannot be written: No such file or directory"), std::string::npos)
      << test::ReadBytes(folder / "nowhere.txt");
}

}  // namespace
}  // namespace vestrel

#endif
