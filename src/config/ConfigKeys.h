// Every key of the configuration file the program reads: its section and name, the value the
// program takes for a missing or empty one, and what a value must be. The getters and the
// operator's check both read this one table.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vestrel {

enum class TKeyValue {
  Text,
  Secret,       // never shown
  WholeNumber,  // the getter reads anything else as 0
  PositiveNumber,  // a whole number above 0; the getter takes the default for anything else
  ZeroOrMore,   // a whole number, 0 or above; the getter takes the default for anything else
  Port,         // a whole number 1-65535
  Address,      // one IPv4 or IPv6 address
  ClientList,   // addresses and CIDR ranges, comma-separated
  OriginList,   // web pages "http://host:port", comma-separated
  // The schedule's keys: a text that cannot be read stops the start (nothing is guessed for a
  // plant that asked for something else).
  OnOff,        // 0 or 1
  Seconds,      // a whole number of seconds above 0
  RowCount,     // a whole number, 0 or above
  WeekHours,    // windows by weekday (config/WeekHours)
  TimesOfDay,   // daily times HH:MM, comma-separated
  WebhookUrl,   // "http[s]://host[:port][/path][?query]"; only scheme, host and port are ever shown
  ProxyUrl,     // "http://[user:password@]host:port"; the login is never shown
  RobotKind,    // "wecom", "dingtalk" or "feishu" (case ignored)
};

// Whether a key's text is shown, logged and bundled only as scheme, host and port (MaskedUrl).
inline bool ShownMasked(TKeyValue kind) { return kind == TKeyValue::WebhookUrl || kind == TKeyValue::ProxyUrl; }

struct TConfigKey {
  const char* Section;
  const char* Name;
  std::string Default;  // taken for a missing or empty value
  std::string Shown;    // how a person is told that default where it is no value; empty: Default
  TKeyValue Value;
  // A changed value is taken at the next start only (the listener, the heartbeat's timer, the
  // database's pool and the outgoing client are made once); until then the old one runs.
  bool AtStart = false;
};

// What the program takes from a key's stored text; the getters and the operator's check both read
// it, so what the check says is what the program does.
struct TKeyReading {
  std::string Value;       // the value taken: the text, a number in decimal, or the default
  bool ByDefault = false;  // the default was taken: the key is missing or empty, or its number unusable
  std::string Problem;     // why a set text cannot be used as it stands; empty when it can
};

// Reads text (nullopt: the key is missing) as key's kind says. Numbers are decimal, or hexadecimal
// after "0x"; an unusable number gives the default. An address or list that cannot be read is taken
// as it stands (the local API refuses to start on it) with its Problem.
TKeyReading ReadKey(const TConfigKey& key, const std::optional<std::string>& text);

// The keys in the order the check reports them.
const std::vector<TConfigKey>& ConfigKeys();

// A warning for each key of a section the program reads that it does not know (a mistyped
// "Every=60" does nothing), naming the nearest key it knows: "[Schedule] Every: no such key, it is
// not read (did you mean EverySeconds?)". Throws EReadError when the file cannot be read.
std::vector<std::string> UnknownKeyWarnings(const std::filesystem::path& file);

// A webhook URL as a person may be shown it: its scheme, host and port, with "/(hidden)" for
// whatever follows. A robot's key may be in the query, in the path (Feishu's hooks) or a relay's
// login before the host; none of them is shown.
std::string MaskedUrl(const std::string& url);

// The key of that section and name. A name the table does not hold is the program's own mistake:
// std::logic_error.
const TConfigKey& ConfigKey(std::string_view section, std::string_view name);

}  // namespace vestrel
