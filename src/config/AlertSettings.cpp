/*
 * Turns the keys of section "Alerts" into a TAlertSettings, each read through its ConfigKeys
 * entry; the URL and the robot kind are taken only when their reading reports no problem.
 */
#include "config/AlertSettings.h"

#include <algorithm>

#include "config/ConfigKeys.h"
#include "config/ProfileFile.h"

namespace vestrel {

namespace {

// Until HoldSettings each call reads the file anew; after it the text comes from the settings
// held.
TKeyReading Setting(const TConfigFile& config, const char* name) {
  return ReadKey(ConfigKey("Alerts", name), config.StoredText("Alerts", name));
}

}  // namespace

TAlertSettings ReadAlertSettings(const TConfigFile& config) {
  TAlertSettings settings;
  settings.BehindMinutes = std::stoi(Setting(config, "BehindMinutes").Value);
  settings.DownMinutes = std::stoi(Setting(config, "DownMinutes").Value);  // below 0 is as 0: at once
  settings.RemindHours = std::stoi(Setting(config, "RemindHours").Value);
  settings.WatchEveryMs = std::stoi(Setting(config, "WatchEveryMs").Value);
  settings.SettleMs = std::stoi(Setting(config, "SettleMs").Value);
  const TKeyReading url = Setting(config, "WebhookUrl");
  settings.UrlProblem = url.Problem;
  // A refused URL leaves WebhookUrl empty, as a missing one does; UrlProblem tells the two apart.
  if (url.Problem.empty()) settings.WebhookUrl = url.Value;
  settings.WebhookSecret = Setting(config, "WebhookSecret").Value;
  const TKeyReading kind = Setting(config, "WebhookKind");
  settings.KindProblem = kind.Problem;
  if (kind.Problem.empty()) settings.WebhookKind = kind.Value;
  return settings;
}

}  // namespace vestrel
