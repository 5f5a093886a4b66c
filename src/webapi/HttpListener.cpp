#include "webapi/HttpListener.h"

#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <ctime>
#include <list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "log/Logger.h"
#include "webapi/AnswerHead.h"
#include "webapi/BeastRequest.h"
#include "os/FreeMemory.h"
#include "os/SocketRules.h"

namespace vestrel {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

namespace {

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

const std::string kTooLarge =
    "Request size exceeded the max allowed size [" + std::to_string(kMaxRequestSize / 1024) + " KiB] (2)";

// A request the parser rejected (as opposed to a connection that ended or failed).
bool IsParseError(const boost::system::error_code& ec) {
  return ec.category() == make_error_code(http::error::bad_method).category() && ec != http::error::end_of_stream &&
         ec != http::error::partial_message;
}

struct TConnection {
  explicit TConnection(net::io_context& io) : Socket(io) {}
  tcp::socket Socket;
  std::atomic<int64_t> Deadline{0};  // steady ms after which the janitor closes it; 0: none
  std::atomic<bool> Done{false};
  std::thread Thread;
};

}  // namespace

struct THttpListener::TImpl {
  TListenerOptions Options;
  THandler Handler;
  TRefusalRenderer Refusal;
  net::io_context Io;
  std::vector<std::unique_ptr<tcp::acceptor>> Acceptors;
  std::vector<std::thread> AcceptThreads;
  std::thread Janitor;
  std::mutex Lock;
  std::condition_variable Wake;
  std::list<std::shared_ptr<TConnection>> Connections;
  std::atomic<bool> Running{false};  // taking connections and requests
  std::atomic<bool> Closing{false};  // the connections are being closed: answers go nowhere
  std::atomic<int> InFlight{0};   // requests in their handler (the MaxInFlight limit)
  std::atomic<int> Answering{0};  // requests from their handler's start to their answer's end
  uint16_t BoundPort = 0;
  // Under Lock: connections refused since the last line saying so, and when that was.
  size_t Refused = 0;
  int64_t RefusedSaidAt = -60000;
  size_t ReapedSinceFreed = 0;
  int64_t FreedAt = -10000;

  void AcceptLoop(tcp::acceptor& acceptor) {
    for (;;) {
      auto connection = std::make_shared<TConnection>(Io);
      boost::system::error_code ec;
      acceptor.accept(connection->Socket, ec);
      if (!Running) return;
      if (ec) {
        // Out of descriptors and the like: do not spin.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      // A file's answer goes out as its head and then its pieces: without this, the first piece
      // waits for the client's delayed acknowledgement of the head (some 40 ms on keep-alive).
      connection->Socket.set_option(tcp::no_delay(true), ec);
      std::lock_guard guard(Lock);
      Reap();
      if (Connections.size() >= Options.MaxConnections) {
        Refuse(*connection);
        continue;
      }
      connection->Deadline = SteadyMs() + Options.IdleTimeout.count();
      connection->Thread = std::thread([this, connection] {
        Serve(*connection);
        connection->Done = true;
      });
      Connections.push_back(connection);
    }
  }

  // Answers a connection beyond MaxConnections with 503 without waiting on it (a client that does
  // not read gets nothing) and closes it; the log says so once a minute at most, with the count.
  void Refuse(TConnection& c) {
    boost::system::error_code ec;
    c.Socket.non_blocking(true, ec);
    THttpResponse response = Refusal(503, "Service Unavailable: too many connections at once");
    response.SetHeader("Retry-After", "5");
    Write(c, response, false);
    // The client's request, when it came already, is read off first: closing a socket with bytes
    // unread resets it, and the client would see the reset instead of the answer.
    c.Socket.shutdown(tcp::socket::shutdown_send, ec);
    char unread[4096];
    while (c.Socket.read_some(net::buffer(unread), ec) > 0 && !ec) {
    }
    c.Socket.close(ec);
    ++Refused;
    const int64_t now = SteadyMs();
    if (now - RefusedSaidAt >= 60000) {
      RefusedSaidAt = now;
      LogWarning("HTTP listener: " + std::to_string(Refused) + " connections refused: " +
                 std::to_string(Options.MaxConnections) + " are served at once");
      Refused = 0;
    }
  }

  // Joins finished connection threads, so a long run keeps no thread per past connection; after
  // many have gone, their memory goes back to the system.
  void Reap() {
    size_t reaped = 0;
    for (auto it = Connections.begin(); it != Connections.end();) {
      if ((*it)->Done) {
        (*it)->Thread.join();
        it = Connections.erase(it);
        ++reaped;
      } else {
        ++it;
      }
    }
    ReapedSinceFreed += reaped;
    // Given back after a crowd has gone, not after every request of a lone client.
    const int64_t now = SteadyMs();
    if (ReapedSinceFreed >= 256 && now - FreedAt >= 10000) {
      ReapedSinceFreed = 0;
      FreedAt = now;
      ReturnFreedMemory();
    }
  }

  void JanitorLoop() {
    std::unique_lock guard(Lock);
    while (Running) {
      Wake.wait_for(guard, std::chrono::milliseconds(250));
      const int64_t now = SteadyMs();
      for (auto& c : Connections) {
        const int64_t deadline = c->Deadline;
        if (!c->Done && deadline != 0 && now > deadline) {
          // Wakes the connection's blocked read; the thread then ends the connection.
          boost::system::error_code ec;
          c->Socket.shutdown(tcp::socket::shutdown_both, ec);
          c->Deadline = 0;
        }
      }
      Reap();
    }
  }

  // Writes one answer: headers (with "Server" and "Date" on every answer, refusals included),
  // then the body from memory or streamed from its file, unless the request was HEAD. Returns
  // whether all of it reached the socket.
  bool Write(TConnection& c, const THttpResponse& response, bool keepAlive, bool headOnly = false) {
    const bool bodiless = response.Status == 304 || response.Status == 204 || response.Status < 200;
    std::optional<uint64_t> length;
    if (!bodiless) length = response.BodyFile ? response.BodyFile->Size() : response.Body.size();
    const std::string head = AnswerHead(response, length, keepAlive, std::time(nullptr));
    c.Deadline = SteadyMs() + Options.IdleTimeout.count();
    boost::system::error_code ec;
    if (!response.BodyFile && !headOnly && !bodiless) {
      // Head and body in one write: a system call less for every answer of the API.
      const std::array<net::const_buffer, 2> whole{net::buffer(head), net::buffer(response.Body)};
      net::write(c.Socket, whole, ec);
      return !ec;
    }
    net::write(c.Socket, net::buffer(head), ec);
    if (ec || headOnly || bodiless) return !ec;
    // A file goes out in pieces: its size in memory never matters.
    std::vector<char> piece(64 * 1024);
    uint64_t left = response.BodyFile->Size();
    while (left > 0) {
      const long long got = response.BodyFile->Read(piece.data(), static_cast<size_t>(std::min<uint64_t>(left, piece.size())));
      if (got <= 0) return false;  // the file shrank: the client sees a short body and a closed connection
      c.Deadline = SteadyMs() + Options.IdleTimeout.count();
      net::write(c.Socket, net::buffer(piece.data(), static_cast<size_t>(got)), ec);
      if (ec) return false;
      left -= static_cast<uint64_t>(got);
    }
    return true;
  }

  using TParser = http::request_parser<http::string_body>;

  // One connection: its requests one after the other until it or the listener ends.
  void Serve(TConnection& c) {
    boost::beast::flat_buffer buffer;
    const std::string client = ClientOf(c);
    while (Running && ServeOne(c, buffer, client)) {
    }
    boost::system::error_code ec;
    c.Socket.shutdown(tcp::socket::shutdown_send, ec);
    c.Socket.close(ec);
  }

  // The peer's address as the rules and the log lines name it (an IPv4 client of an IPv6 socket
  // as IPv4); empty when the socket no longer knows it.
  static std::string ClientOf(TConnection& c) {
    boost::system::error_code ec;
    const auto remote = c.Socket.remote_endpoint(ec);
    if (ec) return std::string();
    auto address = remote.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
      address = net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
    }
    return address.to_string();
  }

  // Reads one request and answers it; whether the connection stays for another.
  bool ServeOne(TConnection& c, boost::beast::flat_buffer& buffer, const std::string& client) {
    TParser parser;
    parser.header_limit(64 * 1024);
    parser.body_limit(kMaxRequestSize);
    if (!ReadHead(c, buffer, parser, client) || !ReadBody(c, buffer, parser)) return false;
    if (!Running) {  // a request that came after the stop is not taken
      Write(c, Refusal(503, "Service Unavailable: the program is stopping"), false);
      return false;
    }
    c.Deadline = 0;  // the action may take as long as the platform does
    const auto& message = parser.get();
    const THttpRequest request = ToHttpRequest(message, client);
    const bool keepAlive = message.keep_alive();
    // A request is answering until its answer is written: a stop waits for that (a moment, once the
    // platform has answered) before it closes the connections, so an answered push's answer is not
    // withheld between the handler's end and the write. The limit counts handlers only.
    Answering.fetch_add(1);
    const bool tooMany = InFlight.fetch_add(1) >= Options.MaxInFlight;
    THttpResponse response = Answer(request, tooMany);
    InFlight.fetch_sub(1);
    const bool delivered = Deliver(c, request, response, keepAlive, client);
    Answering.fetch_sub(1);
    return delivered && keepAlive && Running;
  }

  // Reads a request's head. False, with the refusal written, for a head too large or bad, a client
  // the rules refuse, or a declared body too large; false too when the connection ended.
  bool ReadHead(TConnection& c, boost::beast::flat_buffer& buffer, TParser& parser, const std::string& client) {
    boost::system::error_code ec;
    c.Deadline = SteadyMs() + Options.IdleTimeout.count();
    http::read_header(c.Socket, buffer, parser, ec);
    if (ec == http::error::body_limit) {  // the declared length is checked with the header
      Write(c, Refusal(413, kTooLarge), false);
      return false;
    }
    if (ec) {
      if (ec == http::error::header_limit) Write(c, Refusal(431, "Request header too large"), false);
      else if (IsParseError(ec)) Write(c, Refusal(400, "Bad request: " + ec.message()), false);
      return false;
    }
    if (Options.AllowsClient && !Options.AllowsClient(client)) {
      RefuseClient(c, parser.get(), client);
      return false;
    }
    const auto length = parser.content_length();
    if (length && *length > kMaxRequestSize) {
      Write(c, Refusal(413, kTooLarge), false);
      return false;
    }
    return true;
  }

  // A client the rules refuse: 403 once its head is in, before any body is read, and one log line.
  void RefuseClient(TConnection& c, const http::request<http::string_body>& head, const std::string& client) {
    LogWarning(std::string(head.method_string()) + ":" + std::string(head.target()) + " [" + client +
               "] -> 403 Forbidden: the address is not in [Service] AllowedClients");
    Write(c, Refusal(403, "Forbidden: " + client + " may not use this API"), false);
    // Closing with the body unread would reset the connection and could take the answer with
    // it: say we are done, and let the rest of the body come (for a second at most).
    boost::system::error_code ec;
    c.Socket.shutdown(tcp::socket::shutdown_send, ec);
    c.Deadline = SteadyMs() + 1000;
    char sink[4096];
    while (!ec) c.Socket.read_some(net::buffer(sink), ec);
  }

  // Reads the body, answering "100 Continue" first where the client waits for it. False, with the
  // refusal written, for a body too large or bad; false too when the connection ended.
  bool ReadBody(TConnection& c, boost::beast::flat_buffer& buffer, TParser& parser) {
    boost::system::error_code ec;
    // Clients that announce their body (the .NET Framework's does with every POST) wait for
    // this before they send it.
    if (AsciiLower(std::string(parser.get()[http::field::expect])) == "100-continue" && !parser.is_done()) {
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      net::write(c.Socket, net::buffer(kContinue), ec);
      if (ec) return false;
    }
    http::read(c.Socket, buffer, parser, ec);
    if (ec == http::error::body_limit) {
      Write(c, Refusal(413, kTooLarge), false);
      return false;
    }
    if (ec) {
      if (IsParseError(ec)) Write(c, Refusal(400, "Bad request: " + ec.message()), false);
      return false;
    }
    return true;
  }

  // The handler's answer; the engine's refusal when too many requests are in hand or it threw.
  THttpResponse Answer(const THttpRequest& request, bool tooMany) {
    THttpResponse response;
    if (tooMany) {
      response.Status = 500;
      response.SetHeader("Content-Type", "text/html");
      response.Body = kTooManyRequests;
      return response;
    }
    try {
      response = Handler(request);
    } catch (const std::exception& e) {
      response = Refusal(500, e.what());
    }
    return response;
  }

  // Writes the answer unless the connections are being closed (the stop may have cut the
  // operation short, and the client is being disconnected anyway). False, with a log line, when
  // nobody got it.
  bool Deliver(TConnection& c, const THttpRequest& request, const THttpResponse& response, bool keepAlive,
               const std::string& client) {
    const bool stopping = Closing || (Options.Withhold && Options.Withhold());
    if (!stopping && Write(c, response, keepAlive, request.Method == "HEAD")) return true;
    // The request line already said how it was answered; this says nobody got the answer.
    LogWarning(request.Method + ":" + request.Target + " [" + client + "] -> " + std::to_string(response.Status) + " " +
               ReasonText(response.Status) + " not delivered: " +
               (stopping ? "the listener is stopping" : "the connection was closed"));
    return false;
  }
};

THttpListener::THttpListener(TListenerOptions options, THandler handler, TRefusalRenderer refusal)
    : FImpl(std::make_unique<TImpl>()) {
  FImpl->Options = options;
  FImpl->Handler = std::move(handler);
  FImpl->Refusal = std::move(refusal);
}

THttpListener::~THttpListener() { Deactivate(); }

bool THttpListener::Active() const { return FImpl->Running; }

uint16_t THttpListener::Port() const { return FImpl->BoundPort; }

void THttpListener::Activate() {
  TImpl& s = *FImpl;
  if (s.Running) return;
  s.Acceptors.clear();
  uint16_t port = s.Options.Port;
  auto bind = [&](const tcp& protocol, bool required, const net::ip::address& only) {
    auto acceptor = std::make_unique<tcp::acceptor>(s.Io);
    boost::system::error_code ec;
    acceptor->open(protocol, ec);
    if (ec) {
      if (required) throw std::runtime_error("Cannot open a socket for port " + std::to_string(port) + ": " + ec.message());
      return;  // no IPv6 on this system
    }
    if (protocol == tcp::v6()) acceptor->set_option(net::ip::v6_only(true), ec);
    if (ListenerReusesAddress()) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    const auto any = protocol == tcp::v6() ? net::ip::address(net::ip::address_v6::any())
                                           : net::ip::address(net::ip::address_v4::any());
    acceptor->bind(tcp::endpoint(only.is_unspecified() ? any : only, port), ec);
    if (!ec) acceptor->listen(s.Options.Backlog, ec);
    if (ec) {
      s.Acceptors.clear();  // closes what was bound
      throw std::runtime_error("Could not bind socket. Address and port are already in use (port " +
                               std::to_string(port) + "): " + ec.message());
    }
    port = acceptor->local_endpoint().port();
    s.Acceptors.push_back(std::move(acceptor));
  };
  if (s.Options.Address.empty()) {
    bind(tcp::v4(), true, net::ip::address());
    bind(tcp::v6(), false, net::ip::address());
  } else {
    boost::system::error_code ec;
    const auto only = net::ip::make_address(s.Options.Address, ec);
    if (ec) throw std::runtime_error("Not an address to listen on: " + s.Options.Address);
    bind(only.is_v6() ? tcp::v6() : tcp::v4(), true, only);
  }
  s.BoundPort = port;
  s.Closing = false;
  s.Running = true;
  for (auto& acceptor : s.Acceptors) {
    tcp::acceptor* a = acceptor.get();
    s.AcceptThreads.emplace_back([&s, a] { s.AcceptLoop(*a); });
  }
  s.Janitor = std::thread([&s] { s.JanitorLoop(); });
}

void THttpListener::Deactivate() {
  TImpl& s = *FImpl;
  if (!s.Running.exchange(false)) return;
  // A connection of our own wakes each blocked accept.
  for (auto& acceptor : s.Acceptors) {
    boost::system::error_code ec;
    net::io_context io;
    tcp::socket waker(io);
    const auto local = acceptor->local_endpoint(ec);
    const bool v6 = local.protocol() == tcp::v6();
    net::ip::address target = local.address();
    if (target.is_unspecified()) {
      target = v6 ? net::ip::address(net::ip::address_v6::loopback()) : net::ip::address(net::ip::address_v4::loopback());
    }
    waker.connect(tcp::endpoint(target, s.BoundPort), ec);
  }
  for (auto& t : s.AcceptThreads) t.join();
  s.AcceptThreads.clear();
  {
    std::lock_guard guard(s.Lock);
    s.Wake.notify_all();
  }
  if (s.Janitor.joinable()) s.Janitor.join();
  for (auto& acceptor : s.Acceptors) {
    boost::system::error_code ec;
    acceptor->close(ec);
  }
  s.Acceptors.clear();
  if (s.Options.OnStopping && s.Options.OnStopping()) {
    // The platform has answered every call: what is left is marking rows and writing the answers,
    // which takes moments.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (s.Answering > 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  s.Closing = true;
  if (s.Options.OnClosing) s.Options.OnClosing();
  std::list<std::shared_ptr<TConnection>> connections;
  {
    std::lock_guard guard(s.Lock);
    for (auto& c : s.Connections) {
      boost::system::error_code ec;
      if (!c->Done) c->Socket.shutdown(tcp::socket::shutdown_both, ec);
    }
    connections.swap(s.Connections);
  }
  for (auto& c : connections) c->Thread.join();
}

}  // namespace vestrel
