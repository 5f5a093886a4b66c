// The wire under the HTTP client, shared by its plain calls and the TLS of systems whose TLS runs
// over the same socket (OpenSSL): one call's io_context and TCP stream, its cancel, the connection
// (to the host or to a proxy, with the CONNECT tunnel) and the exchange of a request and its answer
// over any stream. Not for callers of the client.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "net/HttpCall.h"

namespace vestrel::wire {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using TRequest = http::request<http::string_body>;

[[noreturn]] void ThrowSocketError(const boost::system::error_code& ec);
[[noreturn]] void ThrowReadError(const boost::system::error_code& ec);

// One call on the wire: the thread that makes the call runs its operations; a cancel closes the
// socket inside the io_context, so the socket is never touched from two threads.
class TCall {
 public:
  TCall(THttpCancel& cancel, const TResolveFunction& resolve);
  ~TCall();

  // Runs the operations started until they end; throws ECallCancelled when the cancel was pulled.
  void Run();
  // Connects to host:port within timeout (none: the system's). Throws ETransportError.
  void Connect(const std::string& host, uint16_t port, const std::optional<std::chrono::milliseconds>& timeout);
  // Connects to where route says the target's bytes go first: the proxy, or the target itself. A
  // failure to reach a proxy is the proxy's (a Proxy failure naming it).
  void ConnectFor(const TUrl& target, const TNetRoute& route, const std::optional<std::chrono::milliseconds>& timeout);
  // Asks the proxy of route for a tunnel to target (CONNECT, with the proxy's login as Basic when it
  // has one). Throws a Proxy failure naming the proxy and its answer when it refuses.
  void OpenTunnel(const TUrl& target, const TNetRoute& route, std::chrono::milliseconds timeout);

  beast::tcp_stream& Stream() { return FStream; }
  net::io_context& Context() { return FContext; }
  boost::system::error_code Error;  // the last operation's

 private:
  net::io_context FContext;
  beast::tcp_stream FStream;
  tcp::resolver FResolver;
  THttpCancel& FCancel;
  const TResolveFunction& FResolve;
  std::optional<THttpCancel::TScope> FScope;
};

// The request as it goes on the wire: the method, the target (absolute when it goes through a
// proxy as plain http), Host, the request's headers, Content-Length and the body.
TRequest WireRequest(const TOutgoingRequest& request, bool absoluteTarget);

// "Basic <base64 of the decoded user:password>" for the proxy's login.
std::string BasicCredentials(const TUrl& proxy);

// Whether an error ends a TLS stream without its close (the answer's end, when it runs to the close).
using TTruncation = bool (*)(const boost::system::error_code&);
inline bool NeverTruncated(const boost::system::error_code&) { return false; }

// Writes request on stream and reads its answer, each within timeout. Throws ETransportError.
template <class Stream>
TOutgoingAnswer Exchange(TCall& call, Stream& stream, const TRequest& request, std::chrono::milliseconds timeout,
                     size_t bodyLimit, TTruncation truncated = NeverTruncated) {
  call.Stream().expires_after(timeout);
  http::async_write(stream, request, [&call](const boost::system::error_code& e, size_t) { call.Error = e; });
  call.Run();
  if (call.Error) ThrowReadError(call.Error);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(bodyLimit);
  if (request.method() == http::verb::head) parser.skip(true);  // its Content-Length names no body here
  call.Stream().expires_after(timeout);
  http::async_read(stream, buffer, parser, [&call](const boost::system::error_code& e, size_t) { call.Error = e; });
  call.Run();
  if (call.Error && truncated(call.Error) && parser.is_header_done() && !parser.is_done()) {
    // An answer whose body runs to the close, closed without TLS's own close.
    boost::system::error_code eof;
    parser.put_eof(eof);
    if (!eof) call.Error = {};
  }
  // A TLS stream cut before the answer's head: the peer closed, as a plain one says with eof.
  if (call.Error && truncated(call.Error) && !parser.is_header_done()) ThrowReadError(net::error::eof);
  if (call.Error) ThrowReadError(call.Error);
  const auto& res = parser.get();
  TOutgoingAnswer answer;
  answer.Status = static_cast<int>(res.result_int());
  answer.Reason = std::string(res.reason());
  answer.Body = res.body();
  answer.ContentType = std::string(res[http::field::content_type]);
  answer.RetryAfter = std::string(res[http::field::retry_after]);
  answer.Date = std::string(res[http::field::date]);
  return answer;
}

}  // namespace vestrel::wire
