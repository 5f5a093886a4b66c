/*
 * Runs a read-only trial of what the service needs and prints a line per finding, ending in a
 * verdict. Check takes the steps in order: the configuration file key by key, the database
 * connection, the rows due per push kind, and a login to the platform. Each failing step adds its
 * name to one list, and that list alone decides the verdict and the return code. The steps are
 * independent, except that the backlog is counted only over a database that opened.
 */
#include "service/Check.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "BuildSettings.h"
#include "config/ConfigFile.h"
#include "config/ProfileFile.h"
#include "dbutil/DatabaseConfig.h"
#include "log/Logger.h"
#include "os/Console.h"
#include "os/ExePath.h"
#include "sync/BeastTransport.h"
#include "webapi/ClientRules.h"
#include "sync/PlatformPush.h"
#include "sync/VestrelClass.h"

namespace vestrel {

namespace {

// One row per key the check reports on. Default is only text to print: nothing here writes it to
// the file or hands it to the program.
struct TKeyRule {
  const char* Section;
  const char* Key;
  std::string Default;  // what the program takes when the key is missing or empty
  bool Integer;         // the value must be a whole number (APIPort: a port)
};

// Says, key by key, what the program will take: a default for a missing or empty value, or
// why a value cannot be read. Returns the number of values that cannot be read.
int ReportConfiguration(const std::filesystem::path& file, std::FILE* out) {
  // Rows are printed in this order. Defaults in words, such as "(everyone)", describe what happens
  // without the key and are not values to enter. A key without a row here is not mentioned by the
  // check.
  const TKeyRule rules[] = {
      {"Service", "APIPort", std::to_string(kDefaultAPIPort), true},
      {"Service", "loginId", VESTREL_DEFAULT_LOGIN_ID, false},
      {"Service", "passWord", VESTREL_DEFAULT_PASSWORD, false},
      {"Service", "Mixing_Station", kDefaultMixingStation, false},
      {"Service", "ProductionNum1", kDefaultProductionNum1, false},
      {"Service", "ProductionNum2", kDefaultProductionNum2, false},
      {"Service", "RegNumIsNull", "0", true},
      {"Service", "BindAddress", "(every address)", false},
      {"Service", "AllowedClients", "(everyone)", false},
      {"Service", "AllowedOrigins", "(the API's own status page only)", false},
      {"Database", "Server", kDefaultServer, false},
      {"Database", "UserName", kDefaultUserName, false},
      {"Database", "Password", "", false},
      {"Database", "DbName", kDefaultDbName, false},
      {"Database", "Driver", "the first SQL Server ODBC driver installed", false},
  };
  int unreadable = 0;
  PrintText(out, "configuration: %s\n", PathToUtf8(file).c_str());
  for (const TKeyRule& rule : rules) {
    const std::optional<std::string> value = ReadProfileValue(file, rule.Section, rule.Key);
    // The two secret keys differ only in the case of one letter, so these comparisons must stay
    // case-sensitive. Neither is marked Integer nor has a format test below, so a secret never
    // reaches the lines that print an unreadable value.
    const bool secret = std::string(rule.Key) == "passWord" || std::string(rule.Key) == "Password";
    if (!value || value->empty()) {
      std::string shown = "(hidden)";
      // Even the default of a secret is withheld, since the login's default is a real password.
      if (!secret) {
        shown.assign(1, '"');
        shown.append(rule.Default).push_back('"');
      }
      PrintText(out, "  [%s] %s: missing, default %s\n", rule.Section, rule.Key, shown.c_str());
      continue;
    }
    if (rule.Integer) {
      char* end = nullptr;
      const long number = std::strtol(value->c_str(), &end, 10);
      const bool port = std::string(rule.Key) == "APIPort";
      // strtol stops at the first character that is no digit: "80a" leaves end at the "a" and is
      // refused, "8080" leaves it at the terminator. A port must also lie in range, so "70000" is
      // refused although it is a number.
      if (*end != '\0' || (port && (number < 1 || number > 65535))) {
        PrintText(out, "  [%s] %s: cannot read \"%s\" (%s); the program takes %s\n", rule.Section, rule.Key,
                     value->c_str(), port ? "not a port number 1-65535" : "not a whole number", rule.Default.c_str());
        ++unreadable;
        continue;
      }
    }
    std::string problem;
    if (std::string(rule.Key) == "AllowedClients") {
      try {
        // Parsed only for its exception, whose message becomes the reason printed; the rules
        // themselves are dropped.
        TClientRules::Parse(*value);
      } catch (const std::invalid_argument& e) {
        problem = e.what();
      }
    }
    if (std::string(rule.Key) == "BindAddress" && !IsIpAddress(*value)) problem = "no IPv4 or IPv6 address";
    if (std::string(rule.Key) == "AllowedOrigins") problem = OriginListProblem(*value);
    if (!problem.empty()) {
      // Either outcome counts as unreadable and spoils the verdict; the flag only picks the
      // consequence that is printed.
      const bool stops = std::string(rule.Key) != "AllowedOrigins";
      PrintText(out, "  [%s] %s: cannot read \"%s\": %s; %s\n", rule.Section, rule.Key, value->c_str(),
                   problem.c_str(), stops ? "the local API would not start" : "such an entry allows no page");
      ++unreadable;
      continue;
    }
    // Indexing the first character is valid because empty values were dealt with at the top of the
    // loop. A leading '#' counts as already enciphered and falls through to "(set)".
    if (std::string(rule.Key) == "Password" && (*value)[0] != '#') {
      PrintText(out, "  [%s] %s = (set, in clear text: the service enciphers it at its next start)\n",
                   rule.Section, rule.Key);
      continue;
    }
    PrintText(out, "  [%s] %s = %s\n", rule.Section, rule.Key, secret ? "(set)" : value->c_str());
  }
  return unreadable;
}

}  // namespace

// Returns 0 when no step reported a problem, else 1. A failed step does not end the run, so one
// call names them together: a database that is down and a refused login give "verdict: NOT OK -
// database, platform".
int Check(std::FILE* out) {
  // A check changes nothing: no log file, no header or default laid into the configuration file,
  // no password enciphered; so its verdict is the same whoever runs it.
  DiscardLogLines();
  KeepConfigFileAsItIs();
  std::vector<std::string> problems;
  PrintText(out, "platform: %s\n", PlatformAddress().c_str());
  const std::filesystem::path file = TConfigFile::Create<TConfigFile>()->ConfigFileName();
  // Without the file the per-key report is skipped, but the database and the login are still
  // tried.
  if (!std::filesystem::exists(file)) {
    PrintText(out, "configuration: %s is missing; the service lays one with defaults at its start\n",
                 PathToUtf8(file).c_str());
    problems.push_back("configuration");
  } else if (ReportConfiguration(file, out) > 0) {
    problems.push_back("configuration");
  }

  std::unique_ptr<TVestrelDataModule> module;
  try {
    module = std::make_unique<TVestrelDataModule>();
    const std::string description = OpenDatabaseAsConfigured(module->CorvaneCon_Connection);
    PrintText(out, "database: connected (%s)\n", description.c_str());
  } catch (const std::exception& e) {
    PrintText(out, "database: FAILED: %s\n", e.what());
    problems.push_back("database");
    // An empty module is what tells the next step that there is no connection to count over.
    module.reset();
  }

  if (module) {
    for (const TPushKind& kind : {ProductionInfoKind(), CheckReportKind(), ProductionDataKind()}) {
      // Each kind has its own try, so a count that fails does not hide the figures of the kinds
      // after it.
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
  // Success is judged by whether this process now holds a token; the answer's text serves only to
  // explain a failure.
  if (!AToken().empty()) {
    PrintText(out, "platform: login OK (%s)\n", PlatformAddress().c_str());
  } else {
    std::string shown = answer;
    const size_t token = shown.find("\"Token\"");
    // Cuts from the key to the end of the text, not just the value: {"Code":1,"Token":"x"} is
    // shown as {"Code":1,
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
