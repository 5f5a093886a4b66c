// A group robot of the tests' own on loopback: takes POSTs, keeps their target and body, answers
// {"errcode":0,"errmsg":"ok"} (or what it is told to), until stopped.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace vestrel::test {

class TWebhookReceiver {
 public:
  struct TMessage {
    std::string Target;
    std::string Body;
  };

  TWebhookReceiver() : FAcceptor(FIo, {boost::asio::ip::address_v4::loopback(), 0}) {
    FThread = std::thread([this] { Serve(); });
  }
  ~TWebhookReceiver() {
    FStop = true;
    boost::system::error_code ignored;
    // A connection to itself ends the accept.
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket wake(io);
    wake.connect({boost::asio::ip::address_v4::loopback(), Port()}, ignored);
    FThread.join();
  }
  unsigned short Port() const { return FAcceptor.local_endpoint().port(); }
  std::vector<TMessage> Messages() const {
    std::lock_guard guard(FLock);
    return FMessages;
  }
  void Answer(std::string body) {
    std::lock_guard guard(FLock);
    FAnswer = std::move(body);
  }

 private:
  void Serve() {
    namespace http = boost::beast::http;
    while (!FStop) {
      boost::asio::ip::tcp::socket socket(FIo);
      boost::system::error_code ec;
      FAcceptor.accept(socket, ec);
      if (ec || FStop) continue;
      boost::beast::flat_buffer buffer;
      http::request<http::string_body> req;
      http::read(socket, buffer, req, ec);
      if (ec) continue;
      http::response<http::string_body> res{http::status::ok, 11};
      {
        std::lock_guard guard(FLock);
        FMessages.push_back({std::string(req.target()), req.body()});
        res.body() = FAnswer;
      }
      res.set(http::field::content_type, "application/json");
      res.prepare_payload();
      http::write(socket, res, ec);
    }
  }

  boost::asio::io_context FIo;
  boost::asio::ip::tcp::acceptor FAcceptor;
  std::atomic<bool> FStop{false};
  mutable std::mutex FLock;
  std::vector<TMessage> FMessages;
  std::string FAnswer = R"({"errcode":0,"errmsg":"ok"})";
  std::thread FThread;
};

}  // namespace vestrel::test
