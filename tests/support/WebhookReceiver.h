// A group robot of the tests' own on loopback: takes POSTs, keeps their target and body, answers
// {"errcode":0,"errmsg":"ok"} (or what it is told to), until stopped.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace vestrel::test {

class TWebhookReceiver {
 public:
  struct TMessage {
    std::string Target;
    std::string Body;
  };

  // Listens on a loopback port of the system's choice and serves on a thread of its own.
  TWebhookReceiver();
  // Stops serving: a connection to itself ends the accept.
  ~TWebhookReceiver();
  TWebhookReceiver(const TWebhookReceiver&) = delete;
  TWebhookReceiver& operator=(const TWebhookReceiver&) = delete;

  unsigned short Port() const;
  // The messages taken so far, in order.
  std::vector<TMessage> Messages() const;
  // The body of the answers from now on.
  void Answer(std::string body);

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace vestrel::test
