#include "support/ConnectProxy.h"
#include "support/WakeAcceptor.h"

#include <atomic>
#include <list>
#include <mutex>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "net/Base64.h"
#include "net/Url.h"

namespace vestrel::test {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using TSocket = std::shared_ptr<tcp::socket>;

struct TConnectProxy::TImpl {
  explicit TImpl(std::string login) : Login(std::move(login)) {}

  void Serve() {
    while (!Stop) {
      auto client = std::make_shared<tcp::socket>(Io);
      boost::system::error_code ec;
      Acceptor.accept(*client, ec);
      if (ec || Stop) continue;
      std::lock_guard guard(Lock);
      Sockets.push_back(client);
      Threads.emplace_back([this, client] { Handle(client); });
    }
  }

  static bool Loopback(const std::string& host) { return host == "127.0.0.1" || host == "localhost" || host == "::1"; }

  void Answer(tcp::socket& socket, const std::string& status) {
    boost::system::error_code ignored;
    net::write(socket, net::buffer("HTTP/1.1 " + status + "\r\nContent-Length: 0\r\nConnection: close\r\n" +
                                   (status.rfind("407", 0) == 0 ? "Proxy-Authenticate: Basic realm=\"test\"\r\n" : "") +
                                   "\r\n"),
               ignored);
  }

  TSocket Upstream(const std::string& host, unsigned short port) {
    auto upstream = std::make_shared<tcp::socket>(Io);
    boost::system::error_code ec;
    tcp::resolver resolver(Io);
    const auto endpoints = resolver.resolve(host, std::to_string(port), ec);
    if (!ec) net::connect(*upstream, endpoints, ec);
    if (ec) return nullptr;
    std::lock_guard guard(Lock);
    Sockets.push_back(upstream);
    return upstream;
  }

  static void Copy(tcp::socket& from, tcp::socket& to) {
    char buffer[16384];
    boost::system::error_code ec;
    for (;;) {
      const size_t n = from.read_some(net::buffer(buffer), ec);
      if (ec) break;
      net::write(to, net::buffer(buffer, n), ec);
      if (ec) break;
    }
    boost::system::error_code ignored;
    to.shutdown(tcp::socket::shutdown_send, ignored);
  }

  void Handle(const TSocket& client) {
    // Whatever the answer, the client's connection ends with it.
    struct TClose {
      const TSocket& Socket;
      ~TClose() {
        boost::system::error_code ignored;
        Socket->shutdown(tcp::socket::shutdown_both, ignored);
      }
    } close{client};
    boost::beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    boost::system::error_code ec;
    http::read(*client, buffer, parser, ec);
    if (ec) return;
    auto& req = parser.get();
    {
      std::lock_guard guard(Lock);
      Seen.push_back(std::string(req.method_string()) + " " + std::string(req.target()));
    }
    if (!Login.empty() && req[http::field::proxy_authorization] != "Basic " + Base64(Login)) {
      Answer(*client, "407 Proxy Authentication Required");
      return;
    }
    // The host asked for ("host:port" for a tunnel, an absolute URL otherwise), connected to when
    // it is a loopback one; else the client is answered 400 or 502.
    const bool tunnel = req.method() == http::verb::connect;
    TUrl target;
    try {
      target = ParseUrl((tunnel ? "http://" : "") + std::string(req.target()));
    } catch (const std::exception&) {
      Answer(*client, "400 Bad Request");
      return;
    }
    const TSocket upstream = Loopback(target.Host) ? Upstream(target.Host, target.Port) : nullptr;
    if (!upstream) {
      Answer(*client, "502 Bad Gateway");
      return;
    }
    if (tunnel) {
      net::write(*client, net::buffer(std::string("HTTP/1.1 200 Connection established\r\n\r\n")), ec);
      if (buffer.size() != 0) net::write(*upstream, buffer.data(), ec);
      std::thread forth([client, upstream] { Copy(*client, *upstream); });
      // The server's close ends the tunnel: the client is not left holding a connection that
      // leads nowhere.
      Copy(*upstream, *client);
      boost::system::error_code ignored;
      client->shutdown(tcp::socket::shutdown_both, ignored);
      upstream->shutdown(tcp::socket::shutdown_both, ignored);
      forth.join();
      return;
    }
    req.target(target.Target);
    req.erase(http::field::proxy_authorization);
    http::write(*upstream, req, ec);
    boost::beast::flat_buffer answerBuffer;
    http::response<http::string_body> res;
    if (!ec) http::read(*upstream, answerBuffer, res, ec);
    if (ec) {
      Answer(*client, "502 Bad Gateway");
      return;
    }
    http::write(*client, res, ec);
  }

  net::io_context Io;
  tcp::acceptor Acceptor{Io, {net::ip::address_v4::loopback(), 0}};
  std::string Login;
  std::atomic<bool> Stop{false};
  mutable std::mutex Lock;
  std::vector<std::string> Seen;
  std::list<TSocket> Sockets;
  std::list<std::thread> Threads;
  std::thread Thread;
};

TConnectProxy::TConnectProxy(std::string login) : FImpl(std::make_unique<TImpl>(std::move(login))) {
  FImpl->Thread = std::thread([impl = FImpl.get()] { impl->Serve(); });
}

TConnectProxy::~TConnectProxy() {
  FImpl->Stop = true;
  test::WakeAcceptor(Port());
  FImpl->Thread.join();
  {
    std::lock_guard guard(FImpl->Lock);
    for (const TSocket& socket : FImpl->Sockets) {
      boost::system::error_code ignored;
      socket->shutdown(tcp::socket::shutdown_both, ignored);
    }
  }
  for (std::thread& thread : FImpl->Threads) thread.join();
}

unsigned short TConnectProxy::Port() const { return FImpl->Acceptor.local_endpoint().port(); }

std::vector<std::string> TConnectProxy::Requests() const {
  std::lock_guard guard(FImpl->Lock);
  return FImpl->Seen;
}

}  // namespace vestrel::test
