#include "operator/Check.h"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/AlertSettings.h"
#include "config/ConfigFile.h"
#include "config/ConfigKeys.h"
#include "config/Settings.h"
#include "config/ProfileFile.h"
#include "config/ScheduleSettings.h"
#include "log/Logger.h"
#include "sync/SessionFactory.h"
#include "os/Console.h"
#include "os/DateTime.h"
#include "os/ExePath.h"
#include "platform/HttpTransport.h"
#include "push/RunPush.h"
#include "sync/PlatformSession.h"

namespace vestrel {

namespace {

// One key's line: what the program takes from its text, the default taken for a missing, empty
// or unusable one, or why the text cannot be used. Whether the text can be used as it stands.
bool ReportKey(const TConfigKey& key, const std::optional<std::string>& stored, std::FILE* out) {
  const bool secret = key.Value == TKeyValue::Secret;
  TKeyReading reading = ReadKey(key, stored);
  // A robot's key in a webhook's address and a proxy's login are secrets: never on the screen,
  // whatever else is.
  const std::optional<std::string> text =
      stored && ShownMasked(key.Value) ? std::optional<std::string>(MaskedUrl(*stored)) : stored;
  if (ShownMasked(key.Value)) reading.Value = MaskedUrl(reading.Value);
  if (!text || text->empty()) {
    const std::string& byDefault = key.Shown.empty() ? key.Default : key.Shown;
    PrintText(out, "  [%s] %s: missing, default %s\n", key.Section, key.Name,
              secret ? "(hidden)" : ("\"" + byDefault + "\"").c_str());
    return true;
  }
  if (!reading.Problem.empty() && reading.ByDefault) {
    PrintText(out, "  [%s] %s: cannot read \"%s\" (%s); the program takes %s\n", key.Section, key.Name,
              text->c_str(), reading.Problem.c_str(), reading.Value.c_str());
    return false;
  }
  if (!reading.Problem.empty()) {
    const char* effect = key.Value == TKeyValue::OriginList         ? "such an entry allows no page"
                         : key.Value == TKeyValue::WebhookUrl || key.Value == TKeyValue::RobotKind ? "no message would be sent"
                         : std::string_view(key.Section) == "Network"  ? "no call would reach the platform or the robot"
                         : std::string_view(key.Section) == "Schedule" ? "the service would not start"
                                                                       : "the local API would not start";
    PrintText(out, "  [%s] %s: cannot read \"%s\": %s; %s\n", key.Section, key.Name, text->c_str(),
              reading.Problem.c_str(), effect);
    return false;
  }
  if (secret && std::string(key.Section) == "Database" && (*text)[0] != '#') {
    PrintText(out, "  [%s] %s = (set, in clear text: the service enciphers it at its next start)\n", key.Section,
              key.Name);
    return true;
  }
  if (secret) {
    PrintText(out, "  [%s] %s = (set)\n", key.Section, key.Name);
  } else if (reading.Value != *text) {
    PrintText(out, "  [%s] %s = %s (written \"%s\")\n", key.Section, key.Name, reading.Value.c_str(), text->c_str());
  } else {
    PrintText(out, "  [%s] %s = %s\n", key.Section, key.Name, reading.Value.c_str());
  }
  return true;
}

// The schedule as the service would run it from now: off, or the next three runs of each kind
// and the next contract download. A section that cannot be read is reported with the keys.
void ReportSchedule(TProgramState& state, std::FILE* out) {
  TScheduleSettings settings;
  try {
    settings = ReadScheduleSettings(state.Config());
  } catch (const std::exception& e) {
    PrintText(out, "schedule: cannot be read: %s\n", e.what());
    return;
  }
  if (!settings.Pushes && settings.ContractsAt.empty()) {
    PrintText(out, "schedule: off (the pushes run when plant software calls the local API)\n");
    return;
  }
  PrintText(out, "schedule: %s\n", DescribeSchedule(settings).c_str());
  const TDateTime now = state.Clock().Now();
  if (settings.Pushes) {
    const std::vector<TDateTime> runs = NextRuns(settings, now, 3);
    std::string times;
    for (const TDateTime& run : runs) times += (times.empty() ? "" : ", ") + FormatDateTime(run);
    for (const TPushKind& kind : PushKinds()) {
      PrintText(out, "schedule: %s next runs %s (each up to %.1f s later, at random)\n", kind.Operation.c_str(),
                times.c_str(), settings.EverySeconds / 10.0);
    }
  }
  if (!settings.ContractsAt.empty()) {
    PrintText(out, "schedule: contracts next downloaded %s\n",
              FormatDateTime(NextTimeOfDay(settings.ContractsAt, now)).c_str());
  }
}

}  // namespace

int ReportConfiguration(const std::filesystem::path& file, std::FILE* out, std::vector<std::string>* keys) {
  int unreadable = 0;
  PrintText(out, "configuration: %s\n", PathToUtf8(file).c_str());
  for (const TConfigKey& key : ConfigKeys()) {
    if (ReportKey(key, ReadProfileValue(file, key.Section, key.Name), out)) continue;
    ++unreadable;
    if (keys) keys->push_back(std::string("[") + key.Section + "] " + key.Name);
  }
  const std::optional<std::string> station = ReadProfileValue(file, "Service", "Mixing_Station");
  if (!station || station->empty() || *station == ConfigKey("Service", "Mixing_Station").Default) {
    PrintText(out, "  WARNING [Service] Mixing_Station: the plant's name is not set; alert messages name the station "
                   "by its login id\n");
  }
  try {
    for (const std::string& warning : UnknownKeyWarnings(file)) PrintText(out, "  WARNING %s\n", warning.c_str());
  } catch (const std::exception&) {
    // A file that cannot be read was said with its keys above.
  }
  // What makes the file unusable as a whole for the running service's reload (the keys' own
  // problems are said above).
  const TSettings whole = ReadSettingsFile(file);
  for (const std::string& problem : whole.Problems()) {
    if (problem.rfind("[", 0) == 0 || problem == "the file is missing" || !whole.ReadError().empty()) continue;
    PrintText(out, "  WARNING %s: a running service does not take this file\n", problem.c_str());
  }
  std::string atStart;
  for (const TConfigKey& key : ConfigKeys()) {
    if (key.AtStart) atStart += (atStart.empty() ? "" : ", ") + KeyLabel(key);
  }
  PrintText(out, "  a change of the running service's file is taken when saved (unless [Service] ReloadOnSave=0) or "
                 "with --reload; these keys wait for a restart: %s\n",
            atStart.c_str());
  return unreadable;
}

// How a call to url went out and what its server showed: the route, and for https the TLS session
// and the certificate, with a warning when it ends within 30 days.
void ReportConnection(std::FILE* out, const char* label, const THttpClient& client, const TUrl& url) {
  try {
    PrintText(out, "%s: route %s\n", label, client.RouteOf(url).Shown().c_str());
  } catch (const std::invalid_argument& e) {
    PrintText(out, "%s: route: the proxy cannot be used: %s\n", label, e.what());
    return;
  }
  const std::optional<THttpClient::TSeen> seen = client.LastSeen(url);
  if (!seen || !seen->Tls) return;
  const TTlsSeen& tls = *seen->Tls;
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const int64_t daysLeft = (tls.NotAfter - now) / 86400;
  // The certificate's end in UTC, as the certificate holds it.
  const std::string until = FormatDateTime(FromMillis(tls.NotAfter * 1000)) + " UTC";
  PrintText(out, "%s: %s, certificate \"%s\" issued by \"%s\", valid until %s (%lld days)%s\n", label, tls.Version.c_str(),
            tls.Subject.c_str(), tls.Issuer.c_str(), until.c_str(), static_cast<long long>(daysLeft),
            daysLeft < 30 ? " - WARNING: it expires within 30 days" : "");
}

int Check(TProgramState& state, std::FILE* out) {
  // A check changes nothing: no log file, no header or default laid into the configuration file,
  // no password enciphered; so its verdict is the same whoever runs it.
  DiscardLogLines();
  state.Config().KeepAsItIs();
  std::vector<std::string> problems;
  PrintText(out, "platform: %s\n", PlatformAddress().c_str());
  const std::filesystem::path file = state.Config().ConfigFileName();
  if (!std::filesystem::exists(file)) {
    PrintText(out, "configuration: %s is missing; the service lays one with defaults at its start\n",
                 PathToUtf8(file).c_str());
    problems.push_back("configuration");
  } else {
    std::vector<std::string> keys;
    if (ReportConfiguration(file, out, &keys) > 0) {
      std::string named;
      for (const std::string& key : keys) named += (named.empty() ? "" : ", ") + key;
      problems.push_back("configuration (" + named + ")");
    }
  }

  ReportSchedule(state, out);

  std::unique_ptr<TPlatformSession> session;
  try {
    std::string description;
    session = OpenPlatformSession(ProgramSessions(state), &description);
    PrintText(out, "database: connected (%s)\n", description.c_str());
  } catch (const std::exception& e) {
    PrintText(out, "database: FAILED: %s\n", e.what());
    problems.push_back("database");
    session.reset();
  }

  if (session) {
    const TPushContext context = session->PushContext();  // the settings read once for the counts
    for (const TPushKind& kind : PushKinds()) {
      try {
        PrintText(out, "backlog: %s %lld rows due\n", kind.Operation.c_str(), CountDue(context, kind));
      } catch (const std::exception& e) {
        PrintText(out, "backlog: %s not counted: %s\n", kind.Operation.c_str(), e.what());
        problems.push_back("backlog");
      }
    }
  }

  // A login of this process only: the running service's token and its stored time stay as they are.
  TPlatformSession platformOnly(state);
  const std::string answer = platformOnly.GetToken(state.Config().GetLoginId(), state.Config().GetPassWord());
  if (!state.Login().Token().empty()) {
    PrintText(out, "platform: login OK (%s)\n", PlatformAddress().c_str());
  } else {
    std::string shown = answer;
    const size_t token = shown.find("\"Token\"");
    if (token != std::string::npos) shown.erase(token);  // never a token on the screen
    PrintText(out, "platform: login FAILED (%s): %s\n", PlatformAddress().c_str(),
                 shown.empty() ? "no answer (the platform cannot be reached)" : shown.c_str());
    problems.push_back("platform");
  }

  ReportConnection(out, "platform", *state.HttpClient(), PlatformUrl());

  // The robot is asked "HEAD /" on its host only: nothing of its address's key or a message goes
  // out, yet the route and the server's certificate are seen as a message would see them.
  const TAlertSettings alerts = ReadAlertSettings(state.Config());
  if (alerts.UrlProblem.empty() && alerts.KindProblem.empty() && !alerts.WebhookUrl.empty()) {
    TOutgoingRequest probe;
    probe.Method = std::string("HEAD");
    probe.Url = ParseUrl(alerts.WebhookUrl);
    probe.Url.Target = std::string(1, '/');
    probe.ConnectTimeout = std::chrono::seconds(10);
    probe.ReadTimeout = std::chrono::seconds(10);
    THttpCancel cancel;
    try {
      state.HttpClient()->Send(probe, cancel);
      PrintText(out, "alerts: the robot's host %s answers\n", probe.Url.Shown().c_str());
      ReportConnection(out, "alerts", *state.HttpClient(), probe.Url);
    } catch (const ETransportError& e) {
      PrintText(out, "alerts: the robot's host %s cannot be reached: %s\n", probe.Url.Shown().c_str(), e.what());
      ReportConnection(out, "alerts", *state.HttpClient(), probe.Url);
      problems.push_back("alerts");
    }
  }

  // Window dates and the token's time come from this PC's clock: one far off misdates records.
  if (const std::optional<TClockReading> clock = state.PlatformSeen().Clock()) {
    const bool off = std::llabs(clock->OffsetSeconds) > kClockOffSeconds;
    PrintText(out, "clock: the platform's clock is %lld s %s this PC's%s\n", std::llabs(clock->OffsetSeconds),
              clock->OffsetSeconds >= 0 ? "ahead of" : "behind",
              off ? " - more than 5 minutes: set this PC's clock" : "");
    if (off) problems.push_back("clock");
  } else {
    PrintText(out, "clock: not compared (no answer of the platform with a Date)\n");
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
