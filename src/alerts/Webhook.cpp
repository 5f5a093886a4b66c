/*
 * Sends alert messages to a group robot's webhook from a thread of its own, so that raising an
 * alert does not wait for the network. Send puts a message in a bounded queue; Run takes them out
 * one at a time, keeps the robot's pace through AwaitPace and calls DeliverToRobot, up to three
 * times on failure. The queue, the busy mark, the stop mark, the sending times and the last
 * failure are shared under FLock, which is not held during a call. The destructor stops the thread
 * and drops what is still queued.
 */
#include "alerts/Webhook.h"

#include <stdexcept>

#include "BuildSettings.h"
#include "log/Logger.h"

namespace vestrel {

namespace {

// Wall clock, not steady: the robots compare a signature's timestamp with their own time.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Shrinks or stretches the waits by WaitScale: a minute at 0.5 is 30000 ms. Fractions of a
// millisecond are dropped.
std::chrono::milliseconds Scaled(std::chrono::milliseconds wait, double scale) {
  return std::chrono::milliseconds(static_cast<int64_t>(static_cast<double>(wait.count()) * scale));
}

}  // namespace

// Makes one attempt and blocks until it ends. An answer of the robot, even a refusal, is returned
// as a verdict; an unusable address, a failed connection or a cancelled call is thrown as
// std::runtime_error.
TRobotAnswer DeliverToRobot(const THttpClient& client, const std::string& url, const TWebhookOptions& options,
                            const std::string& content, THttpCancel* cancel) {
  TOutgoingRequest request;
  TRobotKind kind;
  try {
    request.Url = ParseUrl(url);
    kind = RobotKindOf(request.Url, options.Kind);
  } catch (const std::invalid_argument& e) {
    throw std::runtime_error(std::string("the webhook cannot be used: ") + e.what());
  }
  const std::string where = request.Url.Shown();  // what an error may name: never the path or query
  const TRobotRequest robot = RobotRequest(kind, url, options.Secret, content, NowMs());
  // Parsed again because DingTalk's timestamp and sign may have been appended to the address.
  request.Url = ParseUrl(robot.Url);
  request.Headers = {{"User-Agent", "VestrelAutoService/" VESTREL_VERSION},
                     {"Content-Type", "application/json; charset=utf-8"},
                     {"Connection", "close"}};
  request.Body = robot.Body;
  request.ConnectTimeout = options.Timeout;
  request.ReadTimeout = options.Timeout;
  request.BodyLimit = 1024 * 1024;
  // Stands in when the caller gives no cancel object, as the client takes one by reference.
  THttpCancel own;
  try {
    const TOutgoingAnswer answer = client.Send(request, cancel ? *cancel : own);
    TRobotAnswer verdict = JudgeRobotAnswer(kind, answer.Status, answer.Body, answer.RetryAfter);
    if (verdict.Verdict == TRobotVerdict::SignatureRefused && options.ClockNote) {
      const std::string note = options.ClockNote();
      if (!note.empty()) verdict.Said += "; " + note;
    }
    return verdict;
  } catch (const ECallCancelled&) {
    throw std::runtime_error("the message to the webhook at " + where + " was given up: the program is stopping");
  } catch (const ETransportError& e) {
    throw std::runtime_error("the webhook at " + where + " did not answer: " + e.what());
  }
}

TWebhookSender::TWebhookSender(std::string url, TWebhookOptions options) : FUrl(std::move(url)), FOptions(std::move(options)) {
  if (!FOptions.Client) FOptions.Client = std::make_shared<THttpClient>();
  try {
    FKind = RobotKindOf(ParseUrl(FUrl), FOptions.Kind);
  } catch (const std::invalid_argument&) {
    // Said by each delivery, which fails the same way.
  }
  // Started last: Run reads FOptions and FKind without the lock, so both must be settled before
  // the thread exists.
  FThread = std::thread([this] { Run(); });
}

TWebhookSender::~TWebhookSender() {
  {
    std::lock_guard guard(FLock);
    // Set under the lock, so the thread cannot check it, miss the change and then sleep through
    // the notification below.
    FStop = true;
  }
  FCancel.Cancel();  // a message in flight is given up: a stop does not wait for a slow receiver
  FWake.notify_all();
  FThread.join();
}

bool TWebhookSender::Idle() const {
  std::lock_guard guard(FLock);
  // A message between two attempts or in a pause is no longer in the queue, so FBusy has to be
  // asked too.
  return FQueue.empty() && !FBusy;
}

void TWebhookSender::Send(const std::string& topic, const std::string& content) {
  {
    std::lock_guard guard(FLock);
    // When the queue is full the oldest message gives way, so Send neither waits nor fails.
    if (FQueue.size() >= kWebhookQueue) FQueue.pop_front();
    FQueue.emplace_back(topic, content);
  }
  FWake.notify_all();
}

std::string TWebhookSender::LastFailure() const {
  std::lock_guard guard(FLock);
  return FLastFailure;
}

// Waits until the robot may be sent another message and notes the time of this one; false means
// the sender is stopping. The lock must be held on entry and is released while waiting. Every
// attempt counts, retries included.
bool TWebhookSender::AwaitPace(std::unique_lock<std::mutex>& lock) {
  const TRobotLimits limits = LimitsOf(FKind);
  const auto minute = Scaled(std::chrono::minutes(1), FOptions.WaitScale);
  const auto second = Scaled(std::chrono::seconds(1), FOptions.WaitScale);
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    while (!FSentTimes.empty() && FSentTimes.front() <= now - minute) FSentTimes.pop_front();
    auto until = now;
    // With WeCom's 20 in the last minute, the next goes when the oldest of them is a minute old.
    // Sends are added only below the limit, so the front is the one to wait for.
    if (FSentTimes.size() >= static_cast<size_t>(limits.PerMinute)) until = FSentTimes.front() + minute;
    if (limits.PerSecond > 0 && FSentTimes.size() >= static_cast<size_t>(limits.PerSecond)) {
      // For Feishu this is the fifth latest send: if it was 0.4 s ago, the next waits another 0.6
      // s.
      const auto recent = FSentTimes[FSentTimes.size() - static_cast<size_t>(limits.PerSecond)];
      if (recent > now - second) until = std::max(until, recent + second);
    }
    if (until <= now) {
      FSentTimes.push_back(now);
      return true;
    }
    if (FWake.wait_until(lock, until, [this] { return FStop; })) return false;
  }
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
      // Set under the same lock as the removal, so Idle never sees an empty queue while a message
      // is in hand.
      FBusy = true;
    }
    // Clears FBusy on every way out, the early returns included. It takes FLock itself, so done
    // must outlive any lock taken in the loop below; a lock still held would deadlock.
    struct TDone {
      TWebhookSender& Sender;
      ~TDone() {
        std::lock_guard guard(Sender.FLock);
        Sender.FBusy = false;
      }
    } done{*this};
    // The count goes up only after a failed delivery. A TooFast answer repeats the same attempt
    // and uses up none of the three.
    for (int attempt = 1; attempt <= kTries;) {
      {
        std::unique_lock lock(FLock);
        if (!AwaitPace(lock)) return;
      }
      std::string failure;
      TRobotAnswer answer;
      bool answered = false;
      try {
        answer = DeliverToRobot(*FOptions.Client, FUrl, FOptions, message.second, &FCancel);
        answered = true;
        failure = answer.Verdict == TRobotVerdict::Taken ? "" : answer.Said;
      } catch (const std::exception& e) {
        failure = e.what();
      }
      // Checked before anything is recorded, so a call given up by a stop is not kept or logged as
      // a failure.
      if (FCancel.Cancelled()) return;
      std::unique_lock lock(FLock);
      if (answered && answer.Verdict == TRobotVerdict::TooFast) {
        // Not a failure of delivery: the robot asked for a pause, which is kept before the same
        // message goes again.
        LogWarning("Alert messages wait " + std::to_string(answer.Wait.count()) + " s: the robot says " + answer.Said);
        if (FWake.wait_for(lock, Scaled(answer.Wait, FOptions.WaitScale), [this] { return FStop; })) return;
        continue;
      }
      FLastFailure = failure;
      // One mark per topic, false when first made; a delivery clears it, so the next failure of
      // that topic is logged again.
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
      // The wait grows with each attempt: a RetryWait of 5 s gives 5 s, then 10 s. A stop ends it
      // at once.
      if (FWake.wait_for(lock, FOptions.RetryWait * attempt, [this] { return FStop; })) return;
      ++attempt;
    }
  }
}

}  // namespace vestrel
