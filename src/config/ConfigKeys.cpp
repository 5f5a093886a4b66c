#include "config/ConfigKeys.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include <stdexcept>

#include "BuildSettings.h"
#include "config/ClientRules.h"
#include "config/ProfileFile.h"
#include "config/WeekHours.h"
#include "net/ProxyRoute.h"
#include "os/AsciiText.h"
#include "net/Url.h"

namespace vestrel {

// Never destroyed: a getter of a thread still running while the process exits may read it after
// static destruction has begun.
const std::vector<TConfigKey>& ConfigKeys() {
  static const std::vector<TConfigKey>& keys = *new std::vector<TConfigKey>{
      {"Service", "APIPort", "7020", "", TKeyValue::Port, true},
      {"Service", "loginId", VESTREL_DEFAULT_LOGIN_ID, "", TKeyValue::Text},
      {"Service", "passWord", VESTREL_DEFAULT_PASSWORD, "", TKeyValue::Secret},
      {"Service", "Mixing_Station", "搅拌站名称", "", TKeyValue::Text},
      {"Service", "ProductionNum1", "001", "", TKeyValue::Text},
      {"Service", "ProductionNum2", "002", "", TKeyValue::Text},
      {"Service", "RegNumIsNull", "0", "", TKeyValue::WholeNumber},
      {"Service", "BindAddress", "", "(every address)", TKeyValue::Address, true},
      {"Service", "AllowedClients", "", "(everyone)", TKeyValue::ClientList},
      {"Service", "AllowedOrigins", "", "(the API's own status page only)", TKeyValue::OriginList},
      {"Service", "JournalDays", "400", "", TKeyValue::PositiveNumber},
      {"Service", "Quarantine", "1", "", TKeyValue::WholeNumber},
      {"Service", "MaxConnections", "1000", "", TKeyValue::PositiveNumber, true},
      {"Service", "HeartbeatFirstMs", "10000", "", TKeyValue::PositiveNumber, true},
      {"Service", "HeartbeatEveryMs", "480000", "", TKeyValue::PositiveNumber, true},
      {"Service", "ReloadOnSave", "1", "", TKeyValue::WholeNumber},
      {"Schedule", "Pushes", "0", "", TKeyValue::OnOff},
      {"Schedule", "EverySeconds", "300", "", TKeyValue::Seconds},
      {"Schedule", "Hours", "", "(any time)", TKeyValue::WeekHours},
      {"Schedule", "ContractsAt", "", "(never)", TKeyValue::TimesOfDay},
      {"Schedule", "MaxRowsPerMinute", "0", "", TKeyValue::RowCount},
      {"Alerts", "BehindMinutes", "120", "", TKeyValue::PositiveNumber},
      {"Alerts", "DownMinutes", "30", "", TKeyValue::ZeroOrMore},
      {"Alerts", "RemindHours", "24", "", TKeyValue::PositiveNumber},
      {"Alerts", "WebhookUrl", "", "(none: no message is sent)", TKeyValue::WebhookUrl},
      {"Alerts", "WebhookSecret", "", "(none: messages are not signed)", TKeyValue::Secret},
      {"Alerts", "WebhookKind", "", "(by the address's host)", TKeyValue::RobotKind},
      {"Alerts", "WatchEveryMs", "15000", "", TKeyValue::PositiveNumber},
      {"Alerts", "SettleMs", "60000", "", TKeyValue::PositiveNumber},
      {"Network", "CaFile", "", "(none: the system's trust anchors only)", TKeyValue::Text, true},
      {"Network", "Proxy", "", "(the system's proxy, if any)", TKeyValue::ProxyUrl, true},
      {"Network", "NoProxy", "", "(none)", TKeyValue::Text, true},
      {"Database", "Server", "127.0.0.1", "", TKeyValue::Text, true},
      {"Database", "UserName", "sa", "", TKeyValue::Text, true},
      {"Database", "Password", "", "", TKeyValue::Secret, true},
      {"Database", "DbName", "CorvaneCon", "", TKeyValue::Text, true},
      {"Database", "Driver", "", "the first SQL Server ODBC driver installed", TKeyValue::Text, true},
  };
  return keys;
}

namespace {

// The keys the program writes and reads besides the table's (the token's time).
constexpr const char* kOtherKeys[][2] = {{"Service", "TokenDate"}};

// How many letters to change, add or drop to turn a into b, case ignored.
size_t EditDistance(const std::string& a, const std::string& b) {
  // After each round of the outer loop, row[j] is the distance between the first i letters of a
  // and the first j letters of b, so one row is enough. "Prot" against "Port" gives 2, since two
  // swapped letters count as two changes.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      // This is still the previous round's value; it is kept before being overwritten because the
      // next column needs it as its diagonal.
      const size_t above = row[j];
      // The casts matter: std::tolower is undefined for a negative char, which a byte of a UTF-8
      // name can be.
      const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) == std::tolower(static_cast<unsigned char>(b[j - 1]));
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Equal names with case ignored, so "apiport" passes for "APIPort". Comparing the lengths first
// avoids the distance calculation where the names cannot be equal.
bool SameName(const std::string& a, const char* b) {
  return a.size() == std::strlen(b) && EditDistance(a, b) == 0;
}

// Whether one name begins the other, case ignored ("Webhook" and "WebhookUrl").
bool Begins(const std::string& a, const std::string& b) {
  const std::string& shorter = a.size() < b.size() ? a : b;
  const std::string& longer = a.size() < b.size() ? b : a;
  // Shorter beginnings say too little: "Ho" would otherwise count as a full match for "Hours". The
  // minimum also keeps an empty name from matching every key.
  return shorter.size() >= 3 && EditDistance(shorter, longer.substr(0, shorter.size())) == 0;
}

}  // namespace

// Compares each name found in the four sections with the table's names for that same section plus
// kOtherKeys, so a valid key placed under the wrong section is reported too. A key the program
// reads without a table row must be added to kOtherKeys, or it is reported as unknown.
std::vector<std::string> UnknownKeyWarnings(const std::filesystem::path& file) {
  std::vector<std::string> warnings;
  for (const char* section : {"Service", "Schedule", "Alerts", "Database"}) {
    for (const std::string& name : ProfileKeys(file, section)) {
      std::vector<std::string> known;
      for (const TConfigKey& key : ConfigKeys()) {
        if (std::string_view(key.Section) == section) known.push_back(key.Name);
      }
      for (const auto& other : kOtherKeys) {
        if (std::string_view(other[0]) == section) known.push_back(other[1]);
      }
      if (std::any_of(known.begin(), known.end(), [&](const std::string& k) { return SameName(name, k.c_str()); })) continue;
      std::string nearest;
      size_t best = name.size() / 2 + 1;  // farther than that is no typing slip
      for (const std::string& k : known) {
        // A shared beginning counts as distance 0 because the plain distance would miss it:
        // "Every" is 7 letters away from "EverySeconds", while a name of 5 letters accepts only
        // distances below 5 / 2 + 1 = 3.
        const size_t distance = Begins(name, k) ? 0 : EditDistance(name, k);
        // The strict comparison keeps the earlier key on a tie: "Heartbeat" begins both heartbeat
        // keys and gets "HeartbeatFirstMs", the first in the table.
        if (distance < best) {
          best = distance;
          nearest = k;
        }
      }
      warnings.push_back(std::string("[") + section + "] " + name + ": no such key, it is not read" +
                         (nearest.empty() ? "" : " (did you mean " + nearest + "?)"));
    }
  }
  return warnings;
}

std::string MaskedUrl(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url.empty() ? url : "(hidden)";
  // An "@" past the first "/" is either in a path or query, or ends a login whose password holds
  // a "/": which one cannot be told, so nothing after the scheme is shown.
  const size_t firstEnd = url.find_first_of("/?#", scheme + 3);
  const size_t login = url.rfind('@');
  if (login != std::string::npos && firstEnd != std::string::npos && login > firstEnd) return url.substr(0, scheme + 3) + "(hidden)";
  const size_t start = login != std::string::npos && login > scheme ? login + 1 : scheme + 3;
  const size_t end = std::min(url.find_first_of("/?#", start), url.size());
  std::string authority = url.substr(start, end - start);
  const bool more = end < url.size() && url.substr(end) != "/";
  return url.substr(0, scheme + 3) + authority + (more ? "/(hidden)" : "");
}

// The match is exact, case included, unlike the comparison for warnings. The reference stays valid
// until the process ends, because the table is never destroyed.
const TConfigKey& ConfigKey(std::string_view section, std::string_view name) {
  for (const TConfigKey& key : ConfigKeys()) {
    if (section == key.Section && name == key.Name) return key;
  }
  throw std::logic_error("no configuration key [" + std::string(section) + "] " + std::string(name));
}

namespace {

// Why text is no usable number: too large when its digits are a number beyond what the program
// holds, else what the key asks for.
std::string NumberProblem(const std::string& text, const char* asked) {
  // Index of the first digit: 2 after "0x", 1 after a sign, else 0. The callers pass a text that
  // is not empty, since ReadKey has already settled the empty one.
  size_t digits = text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0 ? 2 : (text[0] == '+' || text[0] == '-') ? 1 : 0;
  const bool hex = digits == 2;
  // The size test rules out a bare "0x" or "-", for which all_of over an empty range would be
  // true.
  const bool number = digits < text.size() && std::all_of(text.begin() + static_cast<std::ptrdiff_t>(digits), text.end(), [hex](char c) {
                        return (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
                      });
  if (number && !ParseProfileInteger(text)) return "too large: the most is 2147483647";
  return asked;
}

}  // namespace

namespace {

// A number of the service's (whole, above 0, 0 or above, a port): the number in decimal, or the
// default with why the text is unusable.
void ReadNumber(const TConfigKey& key, const std::string& text, TKeyReading& reading) {
  const std::optional<int> number = ParseProfileInteger(text);
  // A number that parses but lies outside the range gets the kind's own wording; NumberProblem is
  // asked only when parsing failed. For a port, "70000" gives "not a port number 1-65535" and the
  // default 7020 is taken.
  if (key.Value == TKeyValue::Port && !(number && *number >= 1 && *number <= 65535)) {
    reading.Problem = number ? "not a port number 1-65535" : NumberProblem(text, "not a port number 1-65535");
  } else if (key.Value == TKeyValue::PositiveNumber && !(number && *number > 0)) {
    reading.Problem = number ? "not a whole number above 0" : NumberProblem(text, "not a whole number above 0");
  } else if (key.Value == TKeyValue::ZeroOrMore && !(number && *number >= 0)) {
    reading.Problem = number ? "not a whole number, 0 or above" : NumberProblem(text, "not a whole number, 0 or above");
  } else if (!number) {
    reading.Problem = NumberProblem(text, "not a whole number");
  }
  if (reading.Problem.empty()) {
    // An empty Problem guarantees that number holds a value, as each kind sets a Problem when
    // parsing fails. Writing it back in decimal makes "0x10" come out as "16".
    reading.Value = std::to_string(*number);
  } else {
    reading.Value = key.Default;
    reading.ByDefault = true;
  }
}

// A count of the schedule's (seconds above 0, rows 0 or above): the number in decimal; an unusable
// text stays as it stands, with why (the schedule refuses to start on it).
void ReadCount(const TConfigKey& key, const std::string& text, TKeyReading& reading) {
  const std::optional<int> number = ParseProfileInteger(text);
  const int least = key.Value == TKeyValue::Seconds ? 1 : 0;
  // On failure Value is left alone, so it keeps the stored text ReadKey put there, and ByDefault
  // stays false. "0" is refused for Seconds but accepted for RowCount.
  if (!number || *number < least) {
    const char* asked = least == 1 ? "not a whole number above 0" : "not a whole number, 0 or above";
    reading.Problem = number ? asked : NumberProblem(text, asked);
  } else {
    reading.Value = std::to_string(*number);
  }
}

// Why text is no robot address the program can send to ("" when it is).
std::string WebhookUrlProblem(const std::string& text) {
  try {
    const TUrl url = ParseUrl(text);
    if (!url.UserInfo.empty()) return "a login before the host is not sent; give the robot's address as the chat application shows it";
    return "";
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
}

// Why a text of a checked kind (an address, a list, a switch, hours, times, a robot's address)
// cannot be used as it stands ("" when it can, and for plain texts).
std::string TextProblem(TKeyValue kind, const std::string& text) {
  try {
    switch (kind) {
      case TKeyValue::Address: return IsIpAddress(text) ? "" : "no IPv4 or IPv6 address";
      case TKeyValue::ClientList: TClientRules::Parse(text); return "";
      case TKeyValue::OriginList: return OriginListProblem(text);
      case TKeyValue::OnOff: return text == "0" || text == "1" ? "" : "must be 0 (off) or 1 (on)";
      case TKeyValue::WeekHours: TWeekHours::Parse(text); return "";
      case TKeyValue::TimesOfDay: ParseTimesOfDay(text); return "";
      case TKeyValue::WebhookUrl: return WebhookUrlProblem(text);
      case TKeyValue::ProxyUrl: return ProxyProblem(text);
      case TKeyValue::RobotKind: {
        const std::string name = AsciiLower(text);
        return name == "wecom" || name == "dingtalk" || name == "feishu" || name == "lark" ? "" : "not wecom, dingtalk or feishu";
      }
      case TKeyValue::Text:
      case TKeyValue::Secret:
      case TKeyValue::WholeNumber:
      case TKeyValue::PositiveNumber:
      case TKeyValue::ZeroOrMore:
      case TKeyValue::Port:
      case TKeyValue::Seconds:
      case TKeyValue::RowCount:
        return "";
    }
    return "";
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
}

}  // namespace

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
    case TKeyValue::ZeroOrMore:
    case TKeyValue::Port:
      ReadNumber(key, *text, reading);
      break;
    case TKeyValue::Seconds:
    case TKeyValue::RowCount:
      ReadCount(key, *text, reading);
      break;
    case TKeyValue::Text:
    case TKeyValue::Secret:
    case TKeyValue::Address:
    case TKeyValue::ClientList:
    case TKeyValue::OriginList:
    case TKeyValue::OnOff:
    case TKeyValue::WeekHours:
    case TKeyValue::TimesOfDay:
    case TKeyValue::WebhookUrl:
    case TKeyValue::ProxyUrl:
    case TKeyValue::RobotKind:
      reading.Problem = TextProblem(key.Value, *text);
      break;
  }
  return reading;
}

}  // namespace vestrel
