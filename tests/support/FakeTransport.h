// A platform transport that answers from a script and records what was sent.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/PlatformClient.h"

namespace vestrel::test {

class TFakeTransport final : public TPlatformTransport {
 public:
  // The next request gets this answer.
  void Answer(int status, std::string body) { Push({false, status, std::move(body)}); }
  // The next request gets this status with a "Retry-After" header, as a busy platform answers.
  void Busy(int status, std::string retryAfter) {
    TStep step{false, status, "Too many requests"};
    step.RetryAfter = std::move(retryAfter);
    Push(std::move(step));
  }
  // The next request gets a wrapped answer object (the platform's form).
  void Wrapped(const std::string& objectText) { Answer(200, WrappedBody(objectText)); }
  // The body the platform sends for an answer object: the object as a JSON string literal.
  static std::string WrappedBody(const std::string& objectText) {
    std::string body = "\"";
    for (char c : objectText) body += c == '"' ? std::string("\\\"") : std::string(1, c);
    return body + "\"";
  }
  // The next request fails with a socket error: its Windows number, the text after it
  // ("Socket Error # 10061 Connection refused.").
  void FailSocket(int number, const std::string& what) {
    Push({true, 0, "Socket Error # " + std::to_string(number) + " " + what, TTransportFailure::Socket, number});
  }
  // The next request fails with another kind of transport failure and this text.
  void Fail(TTransportFailure kind, std::string errorText) { Push({true, 0, std::move(errorText), kind, 0}); }

  // Runs before each answer, e.g. to change the plant database while a push waits for it.
  std::function<void(const TPlatformRequest&)> OnPost;
  // When set and nothing is scripted, answers each request with the answer object it gives.
  std::function<std::string(const TPlatformRequest&)> Respond;

  TPlatformAnswer Post(const TPlatformRequest& request) override {
    if (OnPost) OnPost(request);
    std::lock_guard<std::mutex> guard(FLock);
    FSent.push_back(request);
    if (FScript.empty() && Respond) return TPlatformAnswer{200, WrappedBody(Respond(request)), "", ""};
    if (FScript.empty()) throw std::logic_error("unscripted request " + request.Operation);
    const TStep step = FScript.front();
    FScript.pop_front();
    if (step.Fails) throw ETransportError(step.Kind, step.Text, step.SocketError);
    return TPlatformAnswer{step.Status, step.Text, step.RetryAfter, ""};
  }

  std::vector<TPlatformRequest> Sent() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FSent;
  }
  size_t Pending() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FScript.size();
  }

 private:
  struct TStep {
    bool Fails;
    int Status;
    std::string Text;
    TTransportFailure Kind = TTransportFailure::Protocol;
    int SocketError = 0;
    std::string RetryAfter{};
  };
  void Push(TStep step) {
    std::lock_guard<std::mutex> guard(FLock);
    FScript.push_back(std::move(step));
  }
  mutable std::mutex FLock;
  std::deque<TStep> FScript;
  std::vector<TPlatformRequest> FSent;
};

}  // namespace vestrel::test
