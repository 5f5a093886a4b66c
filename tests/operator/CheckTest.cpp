#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "config/ConfigFile.h"
#include "config/ConfigKeys.h"
#include "config/ProfileFile.h"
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
  const size_t takes = line.find("; the program takes ");
  if (takes != std::string::npos) return line.substr(takes + 20);
  const size_t open = line.find('"');  // taken as written: the local API refuses it
  return line.substr(open + 1, line.find('"', open + 1) - open - 1);
}

// The database definition's parameter as the program loads it.
std::string Database(const char* param) {
  TNameValues params;
  TConfigFile().LoadDbConfig(params);
  return params.Get(param);
}

// Every key's value as the program's own getter takes it.
const std::map<std::string, std::function<std::string()>>& ProgramReads() {
  static const auto* reads = new std::map<std::string, std::function<std::string()>>{
      {"APIPort", [] { return std::to_string(TConfigFile::GetAPIPort()); }},
      {"loginId", [] { return TConfigFile::GetloginId(); }},
      {"passWord", [] { return TConfigFile::GetpassWord(); }},
      {"Mixing_Station", [] { return TConfigFile::GetMixing_Station(); }},
      {"ProductionNum1", [] { return TConfigFile::GetProductionNum1(); }},
      {"ProductionNum2", [] { return TConfigFile::GetProductionNum2(); }},
      {"RegNumIsNull", [] { return std::string(TConfigFile::GetRegNumIsNull() ? "true" : "false"); }},
      {"BindAddress", [] { return TConfigFile::GetBindAddress(); }},
      {"AllowedClients", [] { return TConfigFile::GetAllowedClients(); }},
      {"AllowedOrigins", [] { return TConfigFile::GetAllowedOrigins(); }},
      {"JournalDays", [] { return std::to_string(TConfigFile::GetJournalDays()); }},
      {"Quarantine", [] { return std::string(TConfigFile::GetQuarantine() ? "true" : "false"); }},
      {"HeartbeatFirstMs", [] { return std::to_string(TConfigFile::GetHeartbeatFirstMs()); }},
      {"HeartbeatEveryMs", [] { return std::to_string(TConfigFile::GetHeartbeatEveryMs()); }},
      {"Server", [] { return Database("Server"); }},
      {"UserName", [] { return Database("User_Name"); }},
      {"Password", [] { return Database("Password"); }},
      {"DbName", [] { return Database("Database"); }},
      {"Driver", [] { return DriverNamedInConfiguration(); }},
  };
  return *reads;
}

// The same text under every key, as a person might type it anywhere.
const char* const kTexts[] = {nullptr, "", "0x1F90", "8080", "abc", "0", "-5", "70000", "5", " 12 ",
                              "127.0.0.1", "10.0.0.0/8", "http://a:1", "0X10", "2147483648"};

// --check and the program read the same value from the same text, key by key: what the check
// tells plant IT is what the service does.
TEST(Check, SaysWhatTheProgramReadsForEveryKey) {
  const std::filesystem::path cfg = ConfigFilePath();
  for (const char* text : kTexts) {
    std::string bytes = "[Service]\r\n";
    for (const char* section : {"Service", "Database"}) {
      if (std::string(section) == "Database") bytes += "[Database]\r\n";
      for (const TConfigKey& key : ConfigKeys()) {
        if (text && std::string(key.Section) == section) bytes += std::string(key.Name) + "=" + text + "\r\n";
      }
    }
    test::WriteBytes(cfg, bytes);
    ForgetConfigCopies();
    const std::string report = CheckSays(cfg);
    std::map<std::string, std::string> stored;  // before a getter writes a default or a cipher text
    for (const TConfigKey& key : ConfigKeys()) {
      stored[key.Name] = ReadProfileValue(cfg, key.Section, key.Name).value_or("");
    }
    for (const TConfigKey& key : ConfigKeys()) {
      const auto read = ProgramReads().find(key.Name);
      ASSERT_NE(read, ProgramReads().end()) << key.Name << " has no getter in this table";
      const std::string program = read->second();
      std::string check = ValueInLine(report, key);
      const std::string shown = text ? text : "(missing)";
      if (check == "(default)") check = key.Default;
      if (check == "(set)") check = stored[key.Name];
      if (program == "true" || program == "false") {
        const std::optional<int> number = ParseProfileInteger(check);
        ASSERT_TRUE(number) << key.Name << " = " << shown << ": the check says " << check;
        check = *number != 0 ? "true" : "false";
      }
      EXPECT_EQ(check, program) << "[" << key.Section << "] " << key.Name << " = " << shown << "\n" << report;
    }
  }
}

// A hexadecimal port is the port the service listens on, and the check says so.
TEST(Check, ReadsAHexadecimalPortAsTheProgramDoes) {
  const std::filesystem::path cfg = ConfigFilePath();
  test::WriteBytes(cfg, "[Service]\r\nAPIPort=0x1F90\r\n");
  const std::string report = CheckSays(cfg);
  EXPECT_NE(report.find("  [Service] APIPort = 8080 (written \"0x1F90\")\n"), std::string::npos) << report;
  EXPECT_EQ(TConfigFile::GetAPIPort(), 8080);
}

}  // namespace
}  // namespace vestrel
