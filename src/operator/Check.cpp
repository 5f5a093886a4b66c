#include "operator/Check.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/ClientRules.h"
#include "config/ConfigFile.h"
#include "config/ConfigKeys.h"
#include "config/ProfileFile.h"
#include "log/Logger.h"
#include "operator/DataModules.h"
#include "os/Console.h"
#include "os/ExePath.h"
#include "sync/BeastTransport.h"
#include "sync/PlatformPush.h"
#include "sync/VestrelClass.h"

namespace vestrel {

namespace {

// What is wrong with a set value of the key, as the check words it; empty when nothing is.
std::string ValueProblem(const TConfigKey& key, const std::string& value) {
  switch (key.Value) {
    case TKeyValue::WholeNumber:
    case TKeyValue::PositiveNumber:
    case TKeyValue::Port: {
      char* end = nullptr;
      const long number = std::strtol(value.c_str(), &end, 10);
      if (key.Value == TKeyValue::Port) {
        return *end == '\0' && number >= 1 && number <= 65535 ? std::string() : "not a port number 1-65535";
      }
      if (key.Value == TKeyValue::PositiveNumber) {
        return *end == '\0' && number > 0 ? std::string() : "not a whole number above 0";
      }
      return *end == '\0' ? std::string() : "not a whole number";
    }
    case TKeyValue::Address:
      return IsIpAddress(value) ? std::string() : "no IPv4 or IPv6 address";
    case TKeyValue::ClientList:
      try {
        TClientRules::Parse(value);
        return std::string();
      } catch (const std::invalid_argument& e) {
        return e.what();
      }
    case TKeyValue::OriginList:
      return OriginListProblem(value);
    case TKeyValue::Text:
    case TKeyValue::Secret:
      break;
  }
  return std::string();
}

// One key's line: its value, the default taken for a missing or empty one, or why the value
// cannot be read. Whether it can be read.
bool ReportKey(const TConfigKey& key, const std::optional<std::string>& value, std::FILE* out) {
  const bool secret = key.Value == TKeyValue::Secret;
  if (!value || value->empty()) {
    const std::string& byDefault = key.Shown.empty() ? key.Default : key.Shown;
    PrintText(out, "  [%s] %s: missing, default %s\n", key.Section, key.Name,
              secret ? "(hidden)" : ("\"" + byDefault + "\"").c_str());
    return true;
  }
  const std::string problem = ValueProblem(key, *value);
  if (!problem.empty() &&
      (key.Value == TKeyValue::WholeNumber || key.Value == TKeyValue::PositiveNumber || key.Value == TKeyValue::Port)) {
    PrintText(out, "  [%s] %s: cannot read \"%s\" (%s); the program takes %s\n", key.Section, key.Name,
              value->c_str(), problem.c_str(), key.Default.c_str());
    return false;
  }
  if (!problem.empty()) {
    const bool stops = key.Value != TKeyValue::OriginList;
    PrintText(out, "  [%s] %s: cannot read \"%s\": %s; %s\n", key.Section, key.Name, value->c_str(), problem.c_str(),
              stops ? "the local API would not start" : "such an entry allows no page");
    return false;
  }
  if (secret && std::string(key.Section) == "Database" && (*value)[0] != '#') {
    PrintText(out, "  [%s] %s = (set, in clear text: the service enciphers it at its next start)\n", key.Section,
              key.Name);
    return true;
  }
  PrintText(out, "  [%s] %s = %s\n", key.Section, key.Name, secret ? "(set)" : value->c_str());
  return true;
}

// Says, key by key, what the program will take. Returns the number of values that cannot be read.
int ReportConfiguration(const std::filesystem::path& file, std::FILE* out) {
  int unreadable = 0;
  PrintText(out, "configuration: %s\n", PathToUtf8(file).c_str());
  for (const TConfigKey& key : ConfigKeys()) {
    if (!ReportKey(key, ReadProfileValue(file, key.Section, key.Name), out)) ++unreadable;
  }
  return unreadable;
}

}  // namespace

int Check(std::FILE* out) {
  // A check changes nothing: no log file, no header or default laid into the configuration file,
  // no password enciphered; so its verdict is the same whoever runs it.
  DiscardLogLines();
  KeepConfigFileAsItIs();
  std::vector<std::string> problems;
  PrintText(out, "platform: %s\n", PlatformAddress().c_str());
  const std::filesystem::path file = TConfigFile::Create<TConfigFile>()->ConfigFileName();
  if (!std::filesystem::exists(file)) {
    PrintText(out, "configuration: %s is missing; the service lays one with defaults at its start\n",
                 PathToUtf8(file).c_str());
    problems.push_back("configuration");
  } else if (ReportConfiguration(file, out) > 0) {
    problems.push_back("configuration");
  }

  std::unique_ptr<TVestrelDataModule> module;
  try {
    std::string description;
    module = OpenDataModule(ProgramModules(), &description);
    PrintText(out, "database: connected (%s)\n", description.c_str());
  } catch (const std::exception& e) {
    PrintText(out, "database: FAILED: %s\n", e.what());
    problems.push_back("database");
    module.reset();
  }

  if (module) {
    for (const TPushKind& kind : {ProductionInfoKind(), CheckReportKind(), ProductionDataKind()}) {
      try {
        PrintText(out, "backlog: %s %lld rows due\n", kind.Operation.c_str(), CountDue(*module, kind));
      } catch (const std::exception& e) {
        PrintText(out, "backlog: %s not counted: %s\n", kind.Operation.c_str(), e.what());
        problems.push_back("backlog");
      }
    }
  }

  // A login of this process only: the running service's token and its stored time stay as they are.
  TVestrelDataModule platformOnly;
  const std::string answer = platformOnly.GetToken(TConfigFile::GetloginId(), TConfigFile::GetpassWord());
  if (!AToken().empty()) {
    PrintText(out, "platform: login OK (%s)\n", PlatformAddress().c_str());
  } else {
    std::string shown = answer;
    const size_t token = shown.find("\"Token\"");
    if (token != std::string::npos) shown.erase(token);  // never a token on the screen
    PrintText(out, "platform: login FAILED (%s): %s\n", PlatformAddress().c_str(),
                 shown.empty() ? "no answer (the platform cannot be reached)" : shown.c_str());
    problems.push_back("platform");
  }

  if (problems.empty()) {
    PrintText(out, "verdict: OK - ready to report\n");
    return 0;
  }
  std::string list;
  for (const std::string& p : problems) {
    if (!list.empty()) list.append(", ");
    list.append(p);
  }
  PrintText(out, "verdict: NOT OK - %s\n", list.c_str());
  return 1;
}

}  // namespace vestrel
