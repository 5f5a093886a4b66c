#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "config/AlertSettings.h"
#include "config/NetworkSettings.h"
#include "os/ExePath.h"
#include "config/ConfigFile.h"
#include "config/ConfigKeys.h"
#include "config/ProfileFile.h"
#include "config/ScheduleSettings.h"
#include "dbutil/DatabaseConfig.h"
#include "operator/Check.h"
#include "support/TestEnv.h"

namespace vestrel {
namespace {

// The configuration part of --check for the file as it stands now.
std::string CheckSays(const std::filesystem::path& cfg) {
  std::FILE* out = std::tmpfile();
  ReportConfiguration(cfg, out);
  std::rewind(out);
  std::string text;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
  std::fclose(out);
  return text;
}

// What the check's line for key says the program takes: the default's name for a missing key,
// "(set)" for a secret it hides, else the value.
std::string ValueInLine(const std::string& report, const TConfigKey& key) {
  const std::string head = std::string("  [") + key.Section + "] " + key.Name;
  size_t at = report.find(head + ":");
  if (at == std::string::npos) at = report.find(head + " =");
  if (at == std::string::npos) return "(no line)";
  const std::string line = report.substr(at + head.size(), report.find('\n', at) - at - head.size());
  if (line.rfind(": missing, default ", 0) == 0) return "(default)";
  if (line.rfind(" = (set", 0) == 0) return "(set)";
  if (line.rfind(" = ", 0) == 0) {
    const std::string value = line.substr(3);
    return value.substr(0, value.find(" (written \""));
  }
  if (line.find("; the service would not start") != std::string::npos) return "(start refused)";
  if (line.find("; no message would be sent") != std::string::npos) return "(not sent)";
  const size_t takes = line.find("; the program takes ");
  if (takes != std::string::npos) return line.substr(takes + 20);
  const size_t open = line.find('"');  // taken as written: the local API refuses it
  return line.substr(open + 1, line.find('"', open + 1) - open - 1);
}

// The database definition's parameter as the program loads it.
std::string Database(TConfigFile& config, const char* param) {
  TNameValues params;
  config.LoadDatabaseSettings(params);
  return params.Get(param);
}

// A key of the schedule as the service takes it at its start, or "(start refused)".
std::string Scheduled(TConfigFile& config, const char* name) {
  try {
    return ScheduleSetting(config, name);
  } catch (const std::runtime_error&) {
    return "(start refused)";
  }
}

using TGetter = std::function<std::string(TConfigFile&)>;

// Every key's value as the program's own getter takes it.
const std::map<std::string, TGetter>& ProgramReads() {
  static const auto* reads = new std::map<std::string, TGetter>{
      {"APIPort", [](TConfigFile& c) { return std::to_string(c.GetAPIPort()); }},
      {"loginId", [](TConfigFile& c) { return c.GetLoginId(); }},
      {"passWord", [](TConfigFile& c) { return c.GetPassWord(); }},
      {"Mixing_Station", [](TConfigFile& c) { return c.GetMixingStation(); }},
      {"ProductionNum1", [](TConfigFile& c) { return c.GetProductionNum1(); }},
      {"ProductionNum2", [](TConfigFile& c) { return c.GetProductionNum2(); }},
      {"RegNumIsNull", [](TConfigFile& c) { return std::string(c.GetRegNumIsNull() ? "true" : "false"); }},
      {"BindAddress", [](TConfigFile& c) { return c.GetBindAddress(); }},
      {"AllowedClients", [](TConfigFile& c) { return c.GetAllowedClients(); }},
      {"AllowedOrigins", [](TConfigFile& c) { return c.GetAllowedOrigins(); }},
      {"JournalDays", [](TConfigFile& c) { return std::to_string(c.GetJournalDays()); }},
      {"MaxConnections", [](TConfigFile& c) { return std::to_string(c.GetMaxConnections()); }},
      {"Quarantine", [](TConfigFile& c) { return std::string(c.GetQuarantine() ? "true" : "false"); }},
      {"ReloadOnSave", [](TConfigFile& c) { return std::string(c.GetReloadOnSave() ? "true" : "false"); }},
      {"HeartbeatFirstMs", [](TConfigFile& c) { return std::to_string(c.GetHeartbeatFirstMs()); }},
      {"HeartbeatEveryMs", [](TConfigFile& c) { return std::to_string(c.GetHeartbeatEveryMs()); }},
      {"Server", [](TConfigFile& c) { return Database(c, "Server"); }},
      {"UserName", [](TConfigFile& c) { return Database(c, "User_Name"); }},
      {"Password", [](TConfigFile& c) { return Database(c, "Password"); }},
      {"DbName", [](TConfigFile& c) { return Database(c, "Database"); }},
      {"Driver", [](TConfigFile& c) { return DriverNamedInConfiguration(c); }},
      {"Pushes", [](TConfigFile& c) { return Scheduled(c, "Pushes"); }},
      {"EverySeconds", [](TConfigFile& c) { return Scheduled(c, "EverySeconds"); }},
      {"Hours", [](TConfigFile& c) { return Scheduled(c, "Hours"); }},
      {"ContractsAt", [](TConfigFile& c) { return Scheduled(c, "ContractsAt"); }},
      {"MaxRowsPerMinute", [](TConfigFile& c) { return Scheduled(c, "MaxRowsPerMinute"); }},
      {"BehindMinutes", [](TConfigFile& c) { return std::to_string(ReadAlertSettings(c).BehindMinutes); }},
      {"DownMinutes", [](TConfigFile& c) { return std::to_string(ReadAlertSettings(c).DownMinutes); }},
      {"RemindHours", [](TConfigFile& c) { return std::to_string(ReadAlertSettings(c).RemindHours); }},
      {"WatchEveryMs", [](TConfigFile& c) { return std::to_string(ReadAlertSettings(c).WatchEveryMs); }},
      {"SettleMs", [](TConfigFile& c) { return std::to_string(ReadAlertSettings(c).SettleMs); }},
      {"WebhookUrl",
       [](TConfigFile& c) {
         const TAlertSettings alerts = ReadAlertSettings(c);
         return alerts.UrlProblem.empty() ? MaskedUrl(alerts.WebhookUrl) : std::string("(not sent)");
       }},
      {"WebhookSecret", [](TConfigFile& c) { return ReadAlertSettings(c).WebhookSecret; }},
      {"WebhookKind",
       [](TConfigFile& c) {
         const TAlertSettings alerts = ReadAlertSettings(c);
         return alerts.KindProblem.empty() ? alerts.WebhookKind : std::string("(not sent)");
       }},
      {"CaFile",
       [](TConfigFile& c) {
         // Taken beside the configuration file, which the check does not repeat.
         const std::string file = ReadNetSettings(c).CaFile;
         const std::string folder = PathToUtf8(c.ConfigFileName().parent_path());
         const bool beside = file.size() > folder.size() && file.rfind(folder, 0) == 0 &&
                             (file[folder.size()] == '/' || file[folder.size()] == '\\');
         return beside ? file.substr(folder.size() + 1) : file;
       }},
      {"Proxy", [](TConfigFile& c) { return MaskedUrl(ReadNetSettings(c).Proxy.Proxy); }},
      {"NoProxy", [](TConfigFile& c) { return ReadNetSettings(c).Proxy.NoProxy; }},
  };
  return *reads;
}

// The same text under every key, as a person might type it anywhere.
const char* const kTexts[] = {nullptr, "", "0x1F90", "8080", "abc", "0", "-5", "70000", "5", " 12 ",
                              "127.0.0.1", "10.0.0.0/8", "http://a:1", "0X10", "2147483648", "1",
                              "1-5 06:00-22:00", "02:30, 13:00", "7 22:00-02:00",
                              "http://robot.example:8080/send?key=K3Y", "https://robot.example/send?key=K3Y",
                              "http://user:pa55@proxy.example:3128"};

// --check and the program read the same value from the same text, key by key: what the check
// tells plant IT is what the service does.
TEST(Check, SaysWhatTheProgramReadsForEveryKey) {
  const std::filesystem::path cfg = test::State().Config().ConfigFileName();
  for (const char* text : kTexts) {
    std::string bytes;
    for (const char* section : {"Service", "Database", "Schedule", "Alerts", "Network"}) {
      bytes += std::string("[") + section + "]\r\n";
      for (const TConfigKey& key : ConfigKeys()) {
        if (text && std::string(key.Section) == section) bytes += std::string(key.Name) + "=" + text + "\r\n";
      }
    }
    test::WriteBytes(cfg, bytes);
    TConfigFile program(test::State().ProgramPath(), test::TestClock());  // a start's: no copy yet
    const std::string report = CheckSays(cfg);
    std::map<std::string, std::string> stored;  // before a getter writes a default or a cipher text
    for (const TConfigKey& key : ConfigKeys()) {
      stored[key.Name] = ReadProfileValue(cfg, key.Section, key.Name).value_or("");
    }
    for (const TConfigKey& key : ConfigKeys()) {
      const auto read = ProgramReads().find(key.Name);
      ASSERT_NE(read, ProgramReads().end()) << key.Name << " has no getter in this table";
      const std::string taken = read->second(program);
      std::string check = ValueInLine(report, key);
      const std::string shown = text ? text : "(missing)";
      if (check == "(default)") check = key.Default;
      if (check == "(set)") check = stored[key.Name];
      if (taken == "true" || taken == "false") {
        const std::optional<int> number = ParseProfileInteger(check);
        ASSERT_TRUE(number) << key.Name << " = " << shown << ": the check says " << check;
        check = *number != 0 ? "true" : "false";
      }
      EXPECT_EQ(check, taken) << "[" << key.Section << "] " << key.Name << " = " << shown << "\n" << report;
    }
  }
}

// A hexadecimal port is the port the service listens on, and the check says so.
TEST(Check, ReadsAHexadecimalPortAsTheProgramDoes) {
  const std::filesystem::path cfg = test::State().Config().ConfigFileName();
  test::WriteBytes(cfg, "[Service]\r\nAPIPort=0x1F90\r\n");
  const std::string report = CheckSays(cfg);
  EXPECT_NE(report.find("  [Service] APIPort = 8080 (written \"0x1F90\")\n"), std::string::npos) << report;
  EXPECT_NE(report.find("with --reload; these keys wait for a restart: [Service] APIPort, [Service] BindAddress, "
                        "[Service] MaxConnections, "),
            std::string::npos)
      << report;
  EXPECT_EQ(test::State().Config().GetAPIPort(), 8080);
}

}  // namespace
}  // namespace vestrel

namespace vestrel {
namespace {

// A group robot's key never reaches the screen, wherever its URL carries it: the query, the path
// (Feishu's hooks), a relay's login before the host. Only scheme, host and port are shown.
TEST(Check, AWebhooksKeyIsNeverShown) {
  const std::filesystem::path cfg = test::State().Config().ConfigFileName();
  const struct {
    const char* Url;
    const char* Shown;
  } cases[] = {
      {"http://robot.example/send?key=K3Y", "http://robot.example/(hidden)"},
      {"https://robot.example/send?key=K3Y", "https://robot.example/(hidden)"},
      {"http://relay:K3Y@relay.plant.local:8080/hook", "http://relay.plant.local:8080/(hidden)"},
      {"http://robot.example/open-apis/bot/v2/hook/K3Y", "http://robot.example/(hidden)"},
      {"http://robot.example:9000", "http://robot.example:9000"},
      {"http://it:K3Y/x@proxy.plant:3128", "http://(hidden)"},
      {"https://robot.example/send?to=a@K3Y", "https://(hidden)"},
      {"K3Y", "(hidden)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Url);
    EXPECT_EQ(MaskedUrl(c.Url), c.Shown);
    test::WriteBytes(cfg, std::string("[Alerts]\r\nWebhookUrl=") + c.Url + "\r\n");
    const std::string report = CheckSays(cfg);
    EXPECT_EQ(report.find("K3Y"), std::string::npos) << report;
    EXPECT_NE(report.find(c.Shown), std::string::npos) << report;
  }
  // Nor a proxy's password or the robot's signing secret.
  test::WriteBytes(cfg, "[Alerts]\r\nWebhookSecret=SEC-K3Y\r\n[Network]\r\nProxy=http://it:K3Y@proxy.plant:3128\r\n");
  const std::string report = CheckSays(cfg);
  EXPECT_EQ(report.find("K3Y"), std::string::npos) << report;
  EXPECT_NE(report.find("[Network] Proxy = http://proxy.plant:3128"), std::string::npos) << report;
}

// An alert setting typed wrong is said like a schedule's, and a number too large is said as such.
TEST(Check, WrongAlertValuesAndNumbersTooLargeAreSaid) {
  const std::filesystem::path cfg = test::State().Config().ConfigFileName();
  const struct {
    const char* Section;
    const char* Key;
    const char* Written;
    const char* Said;
  } cases[] = {
      {"Alerts", "DownMinutes", "-1", "  [Alerts] DownMinutes: cannot read \"-1\" (not a whole number, 0 or above); the program takes 30\n"},
      {"Alerts", "BehindMinutes", "abc", "  [Alerts] BehindMinutes: cannot read \"abc\" (not a whole number above 0); the program takes 120\n"},
      {"Schedule", "EverySeconds", "99999999999", "  [Schedule] EverySeconds: cannot read \"99999999999\": too large: the most is 2147483647; the service would not start\n"},
      {"Service", "JournalDays", "0x1FFFFFFFF", "  [Service] JournalDays: cannot read \"0x1FFFFFFFF\" (too large: the most is 2147483647); the program takes 400\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Key);
    test::WriteBytes(cfg, std::string("[") + c.Section + "]\r\n" + c.Key + "=" + c.Written + "\r\n");
    std::FILE* out = std::tmpfile();
    std::vector<std::string> keys;
    EXPECT_EQ(ReportConfiguration(cfg, out, &keys), 1);
    std::fclose(out);
    EXPECT_EQ(keys, std::vector<std::string>{std::string("[") + c.Section + "] " + c.Key});
    const std::string report = CheckSays(cfg);
    EXPECT_NE(report.find(c.Said), std::string::npos) << report;
  }
  test::WriteBytes(cfg, "[Alerts]\r\nDownMinutes=0\r\n");
  EXPECT_NE(CheckSays(cfg).find("  [Alerts] DownMinutes = 0\n"), std::string::npos);
}

// A key the program does not know is a warning naming the nearest one it knows.
TEST(Check, MistypedKeysAreWarnedOfWithTheNearestKnownKey) {
  const std::filesystem::path cfg = test::State().Config().ConfigFileName();
  test::WriteBytes(cfg, "[Service]\r\napiport=7020\r\nTokenDate=2026-12-18 08:00:00\r\n[Schedule]\r\nEvery=60\r\n"
                        "[Alerts]\r\nWebhook=http://robot.example/x\r\nZZZZZZZZ=1\r\n[Other]\r\nAnything=1\r\n");
  const std::string report = CheckSays(cfg);
  for (const char* line : {"  WARNING [Schedule] Every: no such key, it is not read (did you mean EverySeconds?)\n",
                           "  WARNING [Alerts] Webhook: no such key, it is not read (did you mean WebhookUrl?)\n",
                           "  WARNING [Alerts] ZZZZZZZZ: no such key, it is not read\n"}) {
    EXPECT_NE(report.find(line), std::string::npos) << line << report;
  }
  EXPECT_EQ(UnknownKeyWarnings(cfg).size(), 3u) << "keys known in any case, the token's time and other sections pass";
}

// A schedule that cannot be read says which key and why, and the start is refused the same way.
TEST(Check, AScheduleThatCannotBeReadNamesItsKey) {
  const std::filesystem::path cfg = test::State().Config().ConfigFileName();
  test::WriteBytes(cfg, "[Schedule]\r\nPushes=1\r\nHours=1-5 06:00-25:00\r\n");
  const std::string report = CheckSays(cfg);
  EXPECT_NE(report.find("  [Schedule] Hours: cannot read \"1-5 06:00-25:00\": '1-5 06:00-25:00': '06:00-25:00' is no "
                        "time range HH:MM-HH:MM; the service would not start\n"),
            std::string::npos)
      << report;
  EXPECT_EQ(report.find("cannot read"), report.rfind("cannot read")) << "only Hours: " << report;
  try {
    ReadScheduleSettings(test::State().Config());
    ADD_FAILURE() << "read";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "[Schedule] Hours: '1-5 06:00-25:00': '06:00-25:00' is no time range HH:MM-HH:MM");
  }
}

}  // namespace
}  // namespace vestrel
