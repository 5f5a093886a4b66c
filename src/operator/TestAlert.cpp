/*
 * Sends one fixed message through the configured webhook and turns the receiver's verdict into an
 * exit code. Settings are checked first, each problem ending the command with its own line; only
 * then is the robot's kind worked out, the route printed and the message delivered.
 */
#include "operator/TestAlert.h"

#include "config/AlertSettings.h"
#include "config/ConfigKeys.h"
#include "log/Logger.h"
#include "os/Console.h"
#include "alerts/AlertText.h"
#include "alerts/Webhook.h"

namespace vestrel {

int TestAlert(TProgramState& state, std::FILE* out) {
  DiscardLogLines();
  state.Config().KeepAsItIs();  // a test changes nothing in the file
  const TAlertSettings settings = ReadAlertSettings(state.Config());
  // Both problems are tested before the empty URL, so a setting that cannot be used is reported
  // with its reason rather than as missing.
  if (!settings.UrlProblem.empty()) {
    PrintText(out, "test-alert: [Alerts] WebhookUrl cannot be used: %s\n", settings.UrlProblem.c_str());
    return 1;
  }
  if (!settings.KindProblem.empty()) {
    PrintText(out, "test-alert: [Alerts] WebhookKind cannot be used: %s\n", settings.KindProblem.c_str());
    return 1;
  }
  if (settings.WebhookUrl.empty()) {
    PrintText(out, "test-alert: no [Alerts] WebhookUrl is set\n");
    return 1;
  }
  const std::string content = "【Vestrel 上报服务】测试消息\n站点：" +
                              StationLine(state.Config().GetMixingStation(), state.Config().GetLoginId()) +
                              "\n收到这条消息，说明上报告警可以送到本群。";
  TWebhookOptions options;
  options.Secret = settings.WebhookSecret;
  options.Kind = settings.WebhookKind;
  // Captures state by reference, so the clock reading is taken when the note is asked for, not
  // here.
  options.ClockNote = [&state] { return ClockNote(state.PlatformSeen().Clock()); };
  try {
    const TRobotKind kind = RobotKindOf(ParseUrl(settings.WebhookUrl), settings.WebhookKind);
    // Printed before sending, so that when delivery throws the operator has already seen the
    // target and the route.
    PrintText(out, "test-alert: sending to %s (%s robot%s), %s\n", MaskedUrl(settings.WebhookUrl).c_str(), RobotName(kind),
              settings.WebhookSecret.empty() ? "" : ", signed with WebhookSecret",
              state.HttpClient()->RouteOf(ParseUrl(settings.WebhookUrl)).Shown().c_str());
    const TRobotAnswer answer = DeliverToRobot(*state.HttpClient(), settings.WebhookUrl, options, content);
    PrintText(out, "test-alert: the receiver answered HTTP %d: %s\n", answer.Status, answer.Body.substr(0, 500).c_str());
    // The verdict alone decides the result: an HTTP 200 whose verdict is not Taken still returns
    // 1.
    if (answer.Verdict == TRobotVerdict::Taken) {
      PrintText(out, "test-alert: taken\n");
      return 0;
    }
    PrintText(out, "test-alert: NOT taken: %s\n", answer.Said.c_str());
    return 1;
  } catch (const std::exception& e) {
    // Also reached when ParseUrl or RobotKindOf throws, before anything was sent.
    PrintText(out, "test-alert: FAILED: %s\n", e.what());
    return 1;
  }
}

}  // namespace vestrel
