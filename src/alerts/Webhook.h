// Messages to a chat group's robot (the JSON body WeCom's and DingTalk's group robots take, an
// HTTP POST over the program's HTTP client): one sent at once, or queued for a worker of its own so
// that a receiver that is slow or down never delays a push or an answer. Only the URL's scheme,
// host and port (never its path or query, where a robot's key sits) reach a log line, an answer or
// an error text.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "net/HttpClient.h"

namespace vestrel {

// What the receiver answered.
struct TWebhookAnswer {
  int Status = 0;
  std::string Body;
  // Whether it took the message: a 2xx status, and an "errcode" of 0 when the body has one.
  bool Taken() const;
};

// The body a group robot takes: {"msgtype":"text","text":{"content":"..."}}.
std::string WebhookBody(const std::string& content);

// POSTs content to url ("http[s]://host[:port][/path][?query]") through client, each step within
// the time-out; given up at once when cancel is pulled. Throws std::runtime_error naming the
// scheme, host and port, never the path or query, when no answer came.
TWebhookAnswer PostWebhook(const THttpClient& client, const std::string& url, const std::string& content,
                           std::chrono::milliseconds timeout, THttpCancel* cancel = nullptr);

// How long a message waits for its answer, and the waits before its second and third try.
inline constexpr std::chrono::seconds kWebhookTimeout{10};
inline constexpr std::chrono::seconds kWebhookRetryWait{5};
inline constexpr size_t kWebhookQueue = 100;

class TWebhookSender {
 public:
  // Sends to url through client (none: a client of its own, straight or by the system's proxy) on
  // a thread of its own; retry waits as given (a test shortens them).
  explicit TWebhookSender(std::string url, std::chrono::milliseconds retryWait = kWebhookRetryWait,
                          std::chrono::milliseconds timeout = kWebhookTimeout,
                          std::shared_ptr<const THttpClient> client = nullptr);
  // Sends nothing more; a message in flight is given up at once.
  ~TWebhookSender();
  TWebhookSender(const TWebhookSender&) = delete;
  TWebhookSender& operator=(const TWebhookSender&) = delete;

  // Queues a message about topic (a state: its failure to be delivered is logged once until one
  // of the topic is delivered). Beyond kWebhookQueue waiting, the oldest is dropped.
  void Send(const std::string& topic, const std::string& content);
  // Why the last message could not be delivered ("" when it was, or none was sent).
  std::string LastFailure() const;

 private:
  void Run();

  std::string FUrl;
  std::shared_ptr<const THttpClient> FClient;
  std::chrono::milliseconds FRetryWait;
  std::chrono::milliseconds FTimeout;
  mutable std::mutex FLock;
  std::condition_variable FWake;
  std::deque<std::pair<std::string, std::string>> FQueue;  // topic, content
  std::map<std::string, bool> FFailureLogged;               // per topic
  std::string FLastFailure;
  bool FStop = false;
  THttpCancel FCancel;
  std::thread FThread;
};

}  // namespace vestrel
