// Messages to a chat group's robot over the program's HTTP client, in the form, size, signature and
// pace the robot takes (RobotRules): one delivered at once, or queued for a worker of its own so
// that a receiver that is slow or down never delays a push or an answer. Only the URL's scheme,
// host and port (never its path or query, where a robot's key sits) and never the secret reach a
// log line, an answer or an error text.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "alerts/RobotRules.h"
#include "net/HttpClient.h"

namespace vestrel {

// How long a message waits for its answer, and the waits before its second and third try.
inline constexpr std::chrono::seconds kWebhookTimeout{10};
inline constexpr std::chrono::seconds kWebhookRetryWait{5};
inline constexpr size_t kWebhookQueue = 100;

struct TWebhookOptions {
  std::string Secret;  // "[Alerts] WebhookSecret": the robot's signing secret ("" for none)
  std::string Kind;    // "[Alerts] WebhookKind": which robot, for an address of a relay ("" by the host)
  std::chrono::milliseconds RetryWait = kWebhookRetryWait;
  std::chrono::milliseconds Timeout = kWebhookTimeout;
  std::shared_ptr<const THttpClient> Client;  // none: a client of its own, straight or by the system's proxy
  // What the clock check says of this PC's clock, said beside a refused signature ("" when unknown).
  std::function<std::string()> ClockNote;
  // The robots' pace in real time (1); a test shortens the minute and the waits a robot asks for.
  double WaitScale = 1.0;
};

// Delivers content once to the robot at url, in its form and signed as options say, each step
// within options.Timeout; given up at once when cancel is pulled. Returns the robot's verdict.
// Throws std::runtime_error naming the scheme, host and port, never the path or query, when no
// answer came or the address or robot setting cannot be used.
TRobotAnswer DeliverToRobot(const THttpClient& client, const std::string& url, const TWebhookOptions& options,
                            const std::string& content, THttpCancel* cancel = nullptr);

class TWebhookSender {
 public:
  // Sends to url on a thread of its own.
  explicit TWebhookSender(std::string url, TWebhookOptions options = {});
  // Sends nothing more; a message in flight or waiting for the robot's pace is given up at once.
  ~TWebhookSender();
  TWebhookSender(const TWebhookSender&) = delete;
  TWebhookSender& operator=(const TWebhookSender&) = delete;

  // Queues a message about topic (a state: its failure to be delivered is logged once until one
  // of the topic is delivered). Beyond kWebhookQueue waiting, the oldest is dropped.
  void Send(const std::string& topic, const std::string& content);
  // Why the last message could not be delivered ("" when it was, or none was sent). A robot that
  // asked to be left alone a while has not failed.
  std::string LastFailure() const;
  // Nothing queued and nothing being delivered.
  bool Idle() const;

 private:
  void Run();
  // Waits until the robot's pace lets one more message go; false when stopped meanwhile.
  bool AwaitPace(std::unique_lock<std::mutex>& lock);

  std::string FUrl;
  TWebhookOptions FOptions;
  TRobotKind FKind = TRobotKind::WeCom;
  mutable std::mutex FLock;
  std::condition_variable FWake;
  std::deque<std::pair<std::string, std::string>> FQueue;  // topic, content
  std::deque<std::chrono::steady_clock::time_point> FSentTimes;  // within the last minute
  std::map<std::string, bool> FFailureLogged;                    // per topic
  std::string FLastFailure;
  bool FBusy = false;  // a message taken from the queue is being delivered
  bool FStop = false;
  THttpCancel FCancel;
  std::thread FThread;
};

}  // namespace vestrel
