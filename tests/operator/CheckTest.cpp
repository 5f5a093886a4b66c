#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "config/AlertSettings.h"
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
  config.LoadDbConfig(params);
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
      {"loginId", [](TConfigFile& c) { return c.GetloginId(); }},
      {"passWord", [](TConfigFile& c) { return c.GetpassWord(); }},
      {"Mixing_Station", [](TConfigFile& c) { return c.GetMixing_Station(); }},
      {"ProductionNum1", [](TConfigFile& c) { return c.GetProductionNum1(); }},
      {"ProductionNum2", [](TConfigFile& c) { return c.GetProductionNum2(); }},
      {"RegNumIsNull", [](TConfigFile& c) { return std::string(c.GetRegNumIsNull() ? "true" : "false"); }},
      {"BindAddress", [](TConfigFile& c) { return c.GetBindAddress(); }},
      {"AllowedClients", [](TConfigFile& c) { return c.GetAllowedClients(); }},
      {"AllowedOrigins", [](TConfigFile& c) { return c.GetAllowedOrigins(); }},
      {"JournalDays", [](TConfigFile& c) { return std::to_string(c.GetJournalDays()); }},
      {"Quarantine", [](TConfigFile& c) { return std::string(c.GetQuarantine() ? "true" : "false"); }},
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
  };
  return *reads;
}

// The same text under every key, as a person might type it anywhere.
const char* const kTexts[] = {nullptr, "", "0x1F90", "8080", "abc", "0", "-5", "70000", "5", " 12 ",
                              "127.0.0.1", "10.0.0.0/8", "http://a:1", "0X10", "2147483648", "1",
                              "1-5 06:00-22:00", "02:30, 13:00", "7 22:00-02:00",
                              "http://robot.example:8080/send?key=K3Y", "https://robot.example/send?key=K3Y"};

// --check and the program read the same value from the same text, key by key: what the check
// tells plant IT is what the service does.
TEST(Check, SaysWhatTheProgramReadsForEveryKey) {
  const std::filesystem::path cfg = test::State().Config().ConfigFileName();
  for (const char* text : kTexts) {
    std::string bytes;
    for (const char* section : {"Service", "Database", "Schedule", "Alerts"}) {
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
  EXPECT_EQ(test::State().Config().GetAPIPort(), 8080);
}

}  // namespace
}  // namespace vestrel

namespace vestrel {
namespace {

// A group robot's key, in its webhook's query, never reaches the screen.
TEST(Check, AWebhooksKeyIsNeverShown) {
  const std::filesystem::path cfg = test::State().Config().ConfigFileName();
  for (const char* url : {"http://robot.example/send?key=K3Y", "https://robot.example/send?key=K3Y"}) {
    test::WriteBytes(cfg, std::string("[Alerts]\r\nWebhookUrl=") + url + "\r\n");
    const std::string report = CheckSays(cfg);
    EXPECT_EQ(report.find("K3Y"), std::string::npos) << report;
    EXPECT_NE(report.find("?(hidden)"), std::string::npos) << report;
  }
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
