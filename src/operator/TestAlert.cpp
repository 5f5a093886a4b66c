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
  if (!settings.UrlProblem.empty()) {
    PrintText(out, "test-alert: [Alerts] WebhookUrl cannot be used: %s\n", settings.UrlProblem.c_str());
    return 1;
  }
  if (settings.WebhookUrl.empty()) {
    PrintText(out, "test-alert: no [Alerts] WebhookUrl is set\n");
    return 1;
  }
  const std::string content = "【Vestrel 上报服务】测试消息\n站点：" +
                              StationLine(state.Config().GetMixingStation(), state.Config().GetLoginId()) +
                              "\n收到这条消息，说明上报告警可以送到本群。";
  PrintText(out, "test-alert: sending to %s\n", MaskedUrl(settings.WebhookUrl).c_str());
  try {
    const TWebhookAnswer answer = PostWebhook(*state.HttpClient(), settings.WebhookUrl, content, kWebhookTimeout);
    PrintText(out, "test-alert: the receiver answered HTTP %d: %s\n", answer.Status, answer.Body.substr(0, 500).c_str());
    PrintText(out, "test-alert: %s\n", answer.Taken() ? "taken" : "NOT taken");
    return answer.Taken() ? 0 : 1;
  } catch (const std::exception& e) {
    PrintText(out, "test-alert: FAILED: %s\n", e.what());
    return 1;
  }
}

}  // namespace vestrel
