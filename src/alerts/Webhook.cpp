#include "alerts/Webhook.h"

#include <stdexcept>


#include "BuildSettings.h"
#include "json/JsonText.h"
#include "log/Logger.h"

namespace vestrel {

bool TWebhookAnswer::Taken() const {
  if (Status < 200 || Status > 299) return false;
  const std::optional<TJson> body = ParseJson(Body);
  const TJson* code = body ? body->Find("errcode") : nullptr;
  return !code || MemberText(*code) == "0";
}

std::string WebhookBody(const std::string& content) {
  TJson body = TJson::Object();
  body.Add("msgtype", TJson::String("text"));
  body.Add("text", TJson::Object()).Add("content", TJson::String(content));
  return WriteCompactJson(body);
}

TWebhookAnswer PostWebhook(const THttpClient& client, const std::string& url, const std::string& content,
                           std::chrono::milliseconds timeout, THttpCancel* cancel) {
  TOutgoingRequest request;
  try {
    request.Url = ParseUrl(url);
  } catch (const std::invalid_argument& e) {
    throw std::runtime_error(std::string("the webhook's address cannot be used: ") + e.what());
  }
  const std::string where = request.Url.Shown();  // what an error may name: never the path or query
  request.Headers = {{"User-Agent", "VestrelAutoService/" VESTREL_VERSION},
                     {"Content-Type", "application/json; charset=utf-8"},
                     {"Connection", "close"}};
  request.Body = WebhookBody(content);
  request.ConnectTimeout = timeout;
  request.ReadTimeout = timeout;
  request.BodyLimit = 1024 * 1024;
  THttpCancel own;
  try {
    const TOutgoingAnswer answer = client.Send(request, cancel ? *cancel : own);
    return TWebhookAnswer{answer.Status, answer.Body};
  } catch (const ECallCancelled&) {
    throw std::runtime_error("the message to the webhook at " + where + " was given up: the program is stopping");
  } catch (const ETransportError& e) {
    throw std::runtime_error("the webhook at " + where + " did not answer: " + e.what());
  }
}

TWebhookSender::TWebhookSender(std::string url, std::chrono::milliseconds retryWait, std::chrono::milliseconds timeout,
                               std::shared_ptr<const THttpClient> client)
    : FUrl(std::move(url)),
      FClient(client ? std::move(client) : std::make_shared<THttpClient>()),
      FRetryWait(retryWait),
      FTimeout(timeout),
      FThread([this] { Run(); }) {}

TWebhookSender::~TWebhookSender() {
  {
    std::lock_guard guard(FLock);
    FStop = true;
  }
  FCancel.Cancel();  // a message in flight is given up: a stop does not wait for a slow receiver
  FWake.notify_all();
  FThread.join();
}

void TWebhookSender::Send(const std::string& topic, const std::string& content) {
  {
    std::lock_guard guard(FLock);
    if (FQueue.size() >= kWebhookQueue) FQueue.pop_front();
    FQueue.emplace_back(topic, content);
  }
  FWake.notify_all();
}

std::string TWebhookSender::LastFailure() const {
  std::lock_guard guard(FLock);
  return FLastFailure;
}

void TWebhookSender::Run() {
  constexpr int kTries = 3;
  for (;;) {
    std::pair<std::string, std::string> message;
    {
      std::unique_lock lock(FLock);
      FWake.wait(lock, [this] { return FStop || !FQueue.empty(); });
      if (FStop) return;
      message = std::move(FQueue.front());
      FQueue.pop_front();
    }
    std::string failure;
    for (int attempt = 1; attempt <= kTries; ++attempt) {
      try {
        const TWebhookAnswer answer = PostWebhook(*FClient, FUrl, message.second, FTimeout, &FCancel);
        failure = answer.Taken() ? "" : "the webhook answered HTTP " + std::to_string(answer.Status) + ": " + answer.Body.substr(0, 200);
      } catch (const std::exception& e) {
        failure = e.what();
      }
      if (FCancel.Cancelled()) return;
      std::unique_lock lock(FLock);
      FLastFailure = failure;
      bool& logged = FFailureLogged[message.first];
      if (failure.empty()) {
        logged = false;
        break;
      }
      if (!logged) {
        // Once per state: a receiver that is down for days does not fill the log.
        logged = true;
        LogWarning("Alert message not delivered (" + message.first + "): " + failure +
                   (attempt < kTries ? "; trying again" : ""));
      }
      if (attempt == kTries) break;
      if (FWake.wait_for(lock, FRetryWait * attempt, [this] { return FStop; })) return;
    }
  }
}

}  // namespace vestrel
