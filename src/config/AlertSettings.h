// When plant IT is told that reporting stops, and where: section "Alerts" of the configuration
// file. Never written into the file; read at every start.
#pragma once

#include <string>

#include "config/ConfigFile.h"

namespace vestrel {

struct TAlertSettings {
  int BehindMinutes = 120;  // a kind whose oldest due row is older than this is behind
  int DownMinutes = 30;     // the platform or the database failing this long is an alert (0: at once)
  int RemindHours = 24;     // an alert that lasts is said again this often
  std::string WebhookUrl;   // where messages go ("": nowhere); its query is never logged or shown
  std::string UrlProblem;   // why WebhookUrl as written cannot be used ("" when it can; then no URL)
  std::string WebhookSecret;  // the robot's signing secret ("" for none); never logged or shown
  std::string WebhookKind;    // which robot, for a relay's address ("" by the address's host)
  std::string KindProblem;    // why WebhookKind as written names no robot ("" when it does); then nothing is sent
  // For trials that cannot wait: how often the states are looked at, and how long a state must
  // stay away before its recovery is said.
  int WatchEveryMs = 15000;
  int SettleMs = 60000;
};

// The section as the file holds it now; a number that cannot be read gives its default, a URL
// that cannot be used none (with the reason in UrlProblem).
TAlertSettings ReadAlertSettings(const TConfigFile& config);

}  // namespace vestrel
