#include "config/ConfigKeys.h"

#include <stdexcept>

#include "BuildSettings.h"
#include "config/ClientRules.h"
#include "config/ProfileFile.h"
#include "config/WeekHours.h"

namespace vestrel {

// Never destroyed: a getter of a thread still running while the process exits may read it after
// static destruction has begun.
const std::vector<TConfigKey>& ConfigKeys() {
  static const std::vector<TConfigKey>& keys = *new std::vector<TConfigKey>{
      {"Service", "APIPort", "7020", "", TKeyValue::Port},
      {"Service", "loginId", VESTREL_DEFAULT_LOGIN_ID, "", TKeyValue::Text},
      {"Service", "passWord", VESTREL_DEFAULT_PASSWORD, "", TKeyValue::Secret},
      {"Service", "Mixing_Station", "搅拌站名称", "", TKeyValue::Text},
      {"Service", "ProductionNum1", "001", "", TKeyValue::Text},
      {"Service", "ProductionNum2", "002", "", TKeyValue::Text},
      {"Service", "RegNumIsNull", "0", "", TKeyValue::WholeNumber},
      {"Service", "BindAddress", "", "(every address)", TKeyValue::Address},
      {"Service", "AllowedClients", "", "(everyone)", TKeyValue::ClientList},
      {"Service", "AllowedOrigins", "", "(the API's own status page only)", TKeyValue::OriginList},
      {"Service", "JournalDays", "400", "", TKeyValue::PositiveNumber},
      {"Service", "Quarantine", "1", "", TKeyValue::WholeNumber},
      {"Service", "HeartbeatFirstMs", "10000", "", TKeyValue::PositiveNumber},
      {"Service", "HeartbeatEveryMs", "480000", "", TKeyValue::PositiveNumber},
      {"Schedule", "Pushes", "0", "", TKeyValue::OnOff},
      {"Schedule", "EverySeconds", "300", "", TKeyValue::Seconds},
      {"Schedule", "Hours", "", "(any time)", TKeyValue::WeekHours},
      {"Schedule", "ContractsAt", "", "(never)", TKeyValue::TimesOfDay},
      {"Schedule", "MaxRowsPerMinute", "0", "", TKeyValue::RowCount},
      {"Alerts", "BehindMinutes", "120", "", TKeyValue::PositiveNumber},
      {"Alerts", "DownMinutes", "30", "", TKeyValue::WholeNumber},
      {"Alerts", "RemindHours", "24", "", TKeyValue::PositiveNumber},
      {"Alerts", "WebhookUrl", "", "(none: no message is sent)", TKeyValue::WebhookUrl},
      {"Alerts", "WatchEveryMs", "15000", "", TKeyValue::PositiveNumber},
      {"Alerts", "SettleMs", "60000", "", TKeyValue::PositiveNumber},
      {"Database", "Server", "127.0.0.1", "", TKeyValue::Text},
      {"Database", "UserName", "sa", "", TKeyValue::Text},
      {"Database", "Password", "", "", TKeyValue::Secret},
      {"Database", "DbName", "CorvaneCon", "", TKeyValue::Text},
      {"Database", "Driver", "", "the first SQL Server ODBC driver installed", TKeyValue::Text},
  };
  return keys;
}

std::string MaskedUrl(const std::string& url) {
  const size_t query = url.find('?');
  return query == std::string::npos ? url : url.substr(0, query + 1) + "(hidden)";
}

const TConfigKey& ConfigKey(std::string_view section, std::string_view name) {
  for (const TConfigKey& key : ConfigKeys()) {
    if (section == key.Section && name == key.Name) return key;
  }
  throw std::logic_error("no configuration key [" + std::string(section) + "] " + std::string(name));
}

TKeyReading ReadKey(const TConfigKey& key, const std::optional<std::string>& text) {
  TKeyReading reading;
  if (!text || text->empty()) {
    reading.Value = key.Default;
    reading.ByDefault = true;
    return reading;
  }
  reading.Value = *text;
  switch (key.Value) {
    case TKeyValue::WholeNumber:
    case TKeyValue::PositiveNumber:
    case TKeyValue::Port: {
      const std::optional<int> number = ParseProfileInteger(*text);
      if (key.Value == TKeyValue::Port && !(number && *number >= 1 && *number <= 65535)) {
        reading.Problem = "not a port number 1-65535";
      } else if (key.Value == TKeyValue::PositiveNumber && !(number && *number > 0)) {
        reading.Problem = "not a whole number above 0";
      } else if (!number) {
        reading.Problem = "not a whole number";
      }
      if (reading.Problem.empty()) {
        reading.Value = std::to_string(*number);
      } else {
        reading.Value = key.Default;
        reading.ByDefault = true;
      }
      break;
    }
    case TKeyValue::Address:
      if (!IsIpAddress(*text)) reading.Problem = "no IPv4 or IPv6 address";
      break;
    case TKeyValue::ClientList:
      try {
        TClientRules::Parse(*text);
      } catch (const std::invalid_argument& e) {
        reading.Problem = e.what();
      }
      break;
    case TKeyValue::OriginList:
      reading.Problem = OriginListProblem(*text);
      break;
    case TKeyValue::OnOff:
      if (*text != "0" && *text != "1") reading.Problem = "must be 0 (off) or 1 (on)";
      break;
    case TKeyValue::Seconds:
    case TKeyValue::RowCount: {
      const std::optional<int> number = ParseProfileInteger(*text);
      const int least = key.Value == TKeyValue::Seconds ? 1 : 0;
      if (!number || *number < least) {
        reading.Problem = least == 1 ? "not a whole number above 0" : "not a whole number, 0 or above";
      } else {
        reading.Value = std::to_string(*number);
      }
      break;
    }
    case TKeyValue::WeekHours:
      try {
        TWeekHours::Parse(*text);
      } catch (const std::invalid_argument& e) {
        reading.Problem = e.what();
      }
      break;
    case TKeyValue::TimesOfDay:
      try {
        ParseTimesOfDay(*text);
      } catch (const std::invalid_argument& e) {
        reading.Problem = e.what();
      }
      break;
    case TKeyValue::WebhookUrl: {
      const std::string scheme = "http://";
      const bool http = text->rfind(scheme, 0) == 0;
      const size_t hostEnd = http ? text->find_first_of("/?", scheme.size()) : std::string::npos;
      const std::string host =
          http ? text->substr(scheme.size(), hostEnd == std::string::npos ? std::string::npos : hostEnd - scheme.size()) : "";
      if (!http || host.empty() || host.find_first_of(" @") != std::string::npos) {
        reading.Problem = "not an http:// address (https is not sent; see the README)";
      }
      break;
    }
    case TKeyValue::Text:
    case TKeyValue::Secret:
      break;
  }
  return reading;
}

}  // namespace vestrel
