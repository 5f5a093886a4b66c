/*
 * Serves TLS on a loopback port from one background thread, which handles a connection to its end
 * before it accepts the next. The constructor loads the certificate and key, then starts the
 * thread; what the thread reads is kept under a lock, so a test can copy it out while serving goes
 * on. The destructor's order matters: set the stop flag, connect once to end the blocking accept,
 * then join.
 */
#include "support/TlsServer.h"
#include "support/WakeAcceptor.h"

#include <atomic>
#include <list>
#include <mutex>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace vestrel::test {

namespace net = boost::asio;
namespace ssl = net::ssl;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

struct TTlsServer::TImpl {
  TImpl(const TServerCert& cert, TMode mode) : Mode(mode) {
    Context.use_certificate_chain_file(cert.Cert.string());
    Context.use_private_key_file(cert.Key.string(), ssl::context::pem);
  }

  void Serve() {
    while (!Stop) {
      auto socket = std::make_shared<tcp::socket>(Io);
      boost::system::error_code ec;
      Acceptor.accept(*socket, ec);
      // The connection that ends the accept for a stop is dropped here, before it is counted.
      if (ec || Stop) continue;
      ++AcceptedCount;
      if (Mode == TMode::CloseAtHandshake) continue;  // the socket closes here
      if (Mode == TMode::Silent) {
        std::lock_guard guard(Lock);
        // Keeping the socket holds the connection open until the server is destroyed; letting it
        // go would close it, as CloseAtHandshake does.
        Held.push_back(socket);
        continue;
      }
      ssl::stream<tcp::socket&> stream(*socket, Context);
      stream.handshake(ssl::stream_base::server, ec);
      if (ec) continue;
      boost::beast::flat_buffer buffer;
      http::request<http::string_body> req;
      http::read(stream, buffer, req, ec);
      if (ec) continue;
      {
        // Recorded before the answer is written, so a client that has its answer finds its request
        // in Requests().
        std::lock_guard guard(Lock);
        Seen.push_back({std::string(req.target()), req.body(), SSL_session_reused(stream.native_handle()) == 1});
      }
      http::response<http::string_body> res{http::status::ok, 11};
      res.set(http::field::content_type, "application/json");
      res.body() = R"({"ok":1})";
      res.prepare_payload();
      if (req.method() == http::verb::head) {
        // The length of the body a GET would get, and no body, as HTTP has it.
        http::response_serializer<http::string_body> head(res);
        http::write_header(stream, head, ec);
      } else {
        http::write(stream, res, ec);
      }
    }
  }

  TMode Mode;
  net::io_context Io;
  ssl::context Context{ssl::context::tls_server};
  // Port 0 lets the system pick a free port, which Port() reads back.
  tcp::acceptor Acceptor{Io, {net::ip::address_v4::loopback(), 0}};
  std::atomic<bool> Stop{false};
  std::atomic<int> AcceptedCount{0};
  mutable std::mutex Lock;
  std::vector<TSeen> Seen;
  std::list<std::shared_ptr<tcp::socket>> Held;
  std::thread Thread;
};

TTlsServer::TTlsServer(const TServerCert& cert, TMode mode) : FImpl(std::make_unique<TImpl>(cert, mode)) {
  // The raw pointer stays good because the destructor joins the thread before FImpl is released.
  FImpl->Thread = std::thread([impl = FImpl.get()] { impl->Serve(); });
}

TTlsServer::~TTlsServer() {
  FImpl->Stop = true;
  test::WakeAcceptor(Port());
  FImpl->Thread.join();
}

unsigned short TTlsServer::Port() const { return FImpl->Acceptor.local_endpoint().port(); }

std::vector<TTlsServer::TSeen> TTlsServer::Requests() const {
  std::lock_guard guard(FImpl->Lock);
  return FImpl->Seen;
}

int TTlsServer::Accepted() const { return FImpl->AcceptedCount; }

}  // namespace vestrel::test
