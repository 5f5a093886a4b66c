/*
 * Takes HTTP requests on a loopback port from one background thread, a single request per
 * connection, and answers each with a body the test can change while it runs. Messages and the
 * answer body are shared with the test's thread under one lock. Destruction sets the stop flag,
 * makes one connection to end the blocking accept and joins the thread, in that order.
 */
#include "support/WebhookReceiver.h"
#include "support/WakeAcceptor.h"

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <mutex>
#include <thread>

namespace vestrel::test {

struct TWebhookReceiver::TImpl {
  void Serve() {
    namespace http = boost::beast::http;
    while (!Stop) {
      boost::asio::ip::tcp::socket socket(Io);
      boost::system::error_code ec;
      Acceptor.accept(socket, ec);
      if (ec || Stop) continue;
      boost::beast::flat_buffer buffer;
      http::request<http::string_body> req;
      http::read(socket, buffer, req, ec);
      if (ec) continue;
      http::response<http::string_body> res{http::status::ok, 11};
      {
        // The message is kept before the answer goes out, so a sender that has its answer finds it
        // in Messages(). The body is copied under the same lock, which leaves the slow write
        // outside it.
        std::lock_guard guard(Lock);
        Messages.push_back({std::string(req.target()), req.body()});
        res.body() = AnswerBody;
      }
      res.set(http::field::content_type, "application/json");
      res.prepare_payload();
      http::write(socket, res, ec);
    }
  }

  boost::asio::io_context Io;
  boost::asio::ip::tcp::acceptor Acceptor{Io, {boost::asio::ip::address_v4::loopback(), 0}};
  std::atomic<bool> Stop{false};
  mutable std::mutex Lock;
  std::vector<TMessage> Messages;
  std::string AnswerBody = R"({"errcode":0,"errmsg":"ok"})";
  std::thread Thread;
};

TWebhookReceiver::TWebhookReceiver() : FImpl(std::make_unique<TImpl>()) {
  FImpl->Thread = std::thread([impl = FImpl.get()] { impl->Serve(); });
}

TWebhookReceiver::~TWebhookReceiver() {
  FImpl->Stop = true;
  WakeAcceptor(Port());
  FImpl->Thread.join();
}

unsigned short TWebhookReceiver::Port() const { return FImpl->Acceptor.local_endpoint().port(); }

std::vector<TWebhookReceiver::TMessage> TWebhookReceiver::Messages() const {
  std::lock_guard guard(FImpl->Lock);
  return FImpl->Messages;
}

void TWebhookReceiver::Answer(std::string body) {
  std::lock_guard guard(FImpl->Lock);
  FImpl->AnswerBody = std::move(body);
}

}  // namespace vestrel::test
