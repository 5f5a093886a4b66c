#include "net/HttpWire.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>

#include "net/Base64.h"
#include "os/SocketRules.h"

namespace vestrel::wire {

namespace {

// The Windows socket error number of a failure, so callers read the same numbers on every system;
// 0 when it has none.
int WinsockCode(const boost::system::error_code& ec) {
  namespace e = net::error;
  if (ec == e::connection_refused) return 10061;
  if (ec == e::connection_reset || ec == e::broken_pipe) return 10054;
  if (ec == e::timed_out) return 10060;
  if (ec == e::host_not_found || ec == e::host_not_found_try_again || ec == e::no_data) return 11001;
  if (ec == e::connection_aborted) return 10053;
  if (ec == e::network_unreachable) return 10051;
  if (ec == e::host_unreachable) return 10065;
  if (ec.category() == boost::system::system_category()) return WinsockErrorNumber(ec.value());
  return 0;
}

}  // namespace

void ThrowSocketError(const boost::system::error_code& ec) {
  const int code = WinsockCode(ec);
  if (code != 0) {
    throw ETransportError(TTransportFailure::Socket, "Socket Error # " + std::to_string(code) + " " + ec.message() + ".",
                          code);
  }
  throw ETransportError(TTransportFailure::Socket, "Socket Error: " + ec.message() + ".");
}

void ThrowReadError(const boost::system::error_code& ec) {
  if (ec == beast::error::timeout) throw ETransportError(TTransportFailure::TimedOut, "Read timed out.");
  if (ec == http::error::end_of_stream || ec == http::error::partial_message || ec == net::error::eof) {
    throw ETransportError(TTransportFailure::Closed, "Connection Closed Gracefully.");
  }
  if (WinsockCode(ec) == 0 && ec.category() != boost::system::system_category()) {
    throw ETransportError(TTransportFailure::Protocol, "HTTP error: " + ec.message() + ".");
  }
  ThrowSocketError(ec);
}

TCall::TCall(THttpCancel& cancel, const TResolveFunction& resolve)
    : FStream(FContext), FResolver(FContext), FCancel(cancel), FResolve(resolve) {
  FScope.emplace(FCancel, [this] {
    net::post(FContext, [this] {
      FResolver.cancel();
      boost::system::error_code ignored;
      FStream.socket().close(ignored);
    });
  });
}

TCall::~TCall() { FScope.reset(); }

void TCall::Run() {
  FContext.run();
  FContext.restart();
  if (FCancel.Cancelled()) throw ECallCancelled(kHttpCancelled);
}

void TCall::Connect(const std::string& host, uint16_t port, const std::optional<std::chrono::milliseconds>& timeout) {
  std::vector<tcp::endpoint> endpoints;
  if (FResolve) {
    const auto addresses = FResolve(host);
    if (!addresses) ThrowSocketError(net::error::host_not_found);
    for (const std::string& address : *addresses) {
      boost::system::error_code ec;
      const auto ip = net::ip::make_address(address, ec);
      if (!ec) endpoints.emplace_back(ip, port);
    }
  } else {
    FResolver.async_resolve(host, std::to_string(port),
                            [this, &endpoints](const boost::system::error_code& e, const tcp::resolver::results_type& r) {
                              Error = e;
                              for (const auto& entry : r) endpoints.push_back(entry.endpoint());
                            });
    Run();
    if (Error) ThrowSocketError(Error);
  }
  if (endpoints.empty()) ThrowSocketError(net::error::host_not_found);
  if (timeout) FStream.expires_after(*timeout);
  else FStream.expires_never();
  FStream.async_connect(endpoints, [this](const boost::system::error_code& e, const tcp::endpoint&) { Error = e; });
  Run();
  if (Error == beast::error::timeout) throw ETransportError(TTransportFailure::TimedOut, "Connect timed out.");
  if (Error) ThrowSocketError(Error);
  // A request leaves as a few writes (TLS writes a record at a time): without this the last small
  // one may wait for the server's delayed acknowledgement of the one before.
  boost::system::error_code ignored;
  FStream.socket().set_option(tcp::no_delay(true), ignored);
}

void TCall::ConnectFor(const TUrl& target, const TNetRoute& route, const std::optional<std::chrono::milliseconds>& timeout) {
  if (route.Direct) {
    Connect(target.Host, target.Port, timeout);
    return;
  }
  try {
    Connect(route.Proxy.Host, route.Proxy.Port, timeout);
  } catch (const ECallCancelled&) {
    throw;
  } catch (const ETransportError& e) {
    throw ETransportError(TTransportFailure::Proxy, "the proxy " + route.Proxy.Shown() + " cannot be reached: " + e.what());
  }
}

void TCall::OpenTunnel(const TUrl& target, const TNetRoute& route, std::chrono::milliseconds timeout) {
  http::request<http::empty_body> connect{http::verb::connect, target.Authority(), 11};
  connect.set(http::field::host, target.Authority());
  if (!route.Proxy.UserInfo.empty()) connect.set(http::field::proxy_authorization, BasicCredentials(route.Proxy));
  const std::string proxy = "the proxy " + route.Proxy.Shown();
  FStream.expires_after(timeout);
  http::async_write(FStream, connect, [this](const boost::system::error_code& e, size_t) { Error = e; });
  Run();
  beast::flat_buffer buffer;
  http::response_parser<http::empty_body> parser;
  parser.skip(true);  // a tunnel's 200 has no body, whatever its headers say
  if (!Error) {
    FStream.expires_after(timeout);
    http::async_read_header(FStream, buffer, parser, [this](const boost::system::error_code& e, size_t) { Error = e; });
    Run();
  }
  if (Error) {
    try {
      ThrowReadError(Error);
    } catch (const ETransportError& e) {
      throw ETransportError(TTransportFailure::Proxy, proxy + " did not open a tunnel: " + e.what());
    }
  }
  const auto& res = parser.get();
  if (res.result_int() / 100 != 2) {
    std::string said = std::to_string(res.result_int()) + " " + std::string(res.reason());
    if (res.result_int() == 407) said += route.Proxy.UserInfo.empty() ? ": the proxy wants a login ([Network] Proxy=http://user:password@host:port)"
                                                                      : ": the proxy refused the login";
    throw ETransportError(TTransportFailure::Proxy, proxy + " refused the tunnel to " + target.Authority() + ": HTTP " + said);
  }
  // Bytes the proxy sent past its header would be the server's: a proxy never does that before the
  // client speaks, and one that did cannot be trusted with the session.
  if (buffer.size() != 0) throw ETransportError(TTransportFailure::Proxy, proxy + " sent bytes of its own into the tunnel");
}

TRequest WireRequest(const TOutgoingRequest& request, bool absoluteTarget) {
  const http::verb verb = http::string_to_verb(request.Method);
  TRequest req{verb == http::verb::unknown ? http::verb::post : verb,
               absoluteTarget ? request.Url.Scheme + "://" + request.Url.HostHeader() + request.Url.Target : request.Url.Target, 11};
  req.set(http::field::host, request.Url.HostHeader());
  for (const auto& [name, value] : request.Headers) req.set(name, value);
  req.body() = request.Body;
  req.content_length(request.Body.size());
  return req;
}

std::string BasicCredentials(const TUrl& proxy) { return "Basic " + Base64(proxy.User() + ":" + proxy.Password()); }

}  // namespace vestrel::wire
