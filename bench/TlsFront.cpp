/*
 * Ends TLS on a loopback port and relays each request as plain http to the upstream port. One
 * thread accepts and hands every connection a thread of its own, which handshakes, reads, forwards
 * and answers in blocking calls, so a slow answer holds up only its own client. Destroying the
 * front stops the accepting first and then waits for the connections still being served.
 */
#include "TlsFront.h"
#include "support/WakeAcceptor.h"

#include <atomic>
#include <list>
#include <mutex>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace vestrel::bench {

namespace net = boost::asio;
namespace ssl = net::ssl;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

struct TTlsFront::TImpl {
  TImpl(const std::filesystem::path& cert, const std::filesystem::path& key, unsigned short upstream) : Upstream(upstream) {
    Context.use_certificate_chain_file(cert.string());
    Context.use_private_key_file(key.string(), ssl::context::pem);
  }

  void Serve() {
    // Stop is tested again after accept returns, so the connection that only wakes the loop at
    // shutdown gets no thread.
    while (!Stop) {
      auto socket = std::make_shared<tcp::socket>(Io);
      boost::system::error_code ec;
      Acceptor.accept(*socket, ec);
      if (ec || Stop) continue;
      std::lock_guard guard(Lock);
      Threads.emplace_back([this, socket] { Forward(*socket); });
    }
  }

  // Carries one request per connection. Any failure ends the connection without an http answer, so
  // the client sees it close rather than an error status.
  void Forward(tcp::socket& socket) {
    boost::system::error_code ec;
    ssl::stream<tcp::socket&> stream(socket, Context);
    stream.handshake(ssl::stream_base::server, ec);
    if (ec) return;
    boost::beast::flat_buffer buffer;
    // The platform's requests carry their rows in the query: a header far beyond Beast's 8 KB.
    http::request_parser<http::string_body> parser;
    parser.header_limit(64 * 1024 * 1024);
    parser.body_limit(64 * 1024 * 1024);
    http::read(stream, buffer, parser, ec);
    if (ec) return;
    http::request<http::string_body> req = parser.release();
    net::io_context io;
    tcp::socket upstream(io);
    upstream.connect({net::ip::address_v4::loopback(), Upstream}, ec);
    if (ec) return;
    http::write(upstream, req, ec);
    boost::beast::flat_buffer answerBuffer;
    http::response<http::string_body> res;
    if (!ec) http::read(upstream, answerBuffer, res, ec);
    if (ec) return;
    http::write(stream, res, ec);
  }

  unsigned short Upstream;
  net::io_context Io;
  ssl::context Context{ssl::context::tls_server};
  // Port 0 lets the system pick a free port, which Port() reads back from the bound socket.
  tcp::acceptor Acceptor{Io, {net::ip::address_v4::loopback(), 0}};
  std::atomic<bool> Stop{false};
  std::mutex Lock;
  std::list<std::thread> Threads;
  std::thread Thread;
};

TTlsFront::TTlsFront(const std::filesystem::path& cert, const std::filesystem::path& key, unsigned short upstream)
    : FImpl(std::make_unique<TImpl>(cert, key, upstream)) {
  // Started only once TImpl is complete, because Serve uses its acceptor, context and list at
  // once.
  FImpl->Thread = std::thread([impl = FImpl.get()] { impl->Serve(); });
}

TTlsFront::~TTlsFront() {
  // The order matters: Stop is set before the wake-up, or the loop would go back to a blocking
  // accept. Once the accepting thread is joined nothing adds to Threads, so the list is walked
  // without the lock.
  FImpl->Stop = true;
  test::WakeAcceptor(Port());
  FImpl->Thread.join();
  for (std::thread& thread : FImpl->Threads) thread.join();
}

unsigned short TTlsFront::Port() const { return FImpl->Acceptor.local_endpoint().port(); }

}  // namespace vestrel::bench
