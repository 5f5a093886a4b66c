/*
 * Sends a request over a fresh connection and blocks until the answer or a failure. Post times one
 * attempt by PostOnce, counts its outcome and tells FSeen, then returns the answer or rethrows.
 * PostOnce connects, writes and reads as async operations that ioc.run drives to their end on the
 * calling thread, which lets deadlines and a stop interrupt them. The callbacks leave their result
 * in the shared ec, looked at after scope.Check. Failures pass through WinsockCode, so callers get
 * the same numbers on Linux and Windows.
 */
#include "platform/BeastTransport.h"

#include <chrono>

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "BuildSettings.h"
#include "log/Metrics.h"
#include "platform/PlatformCalls.h"
#include "os/CodePage.h"
#include "os/AsciiText.h"
#include "os/SocketRules.h"

namespace vestrel {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

// 67108864 bytes; a longer body fails the read with a parser error, which ThrowReadError reports
// as Protocol.
constexpr size_t kMaxAnswerBody = 64 * 1024 * 1024;

// The Windows socket error number of a failure, so the classification reads the same numbers on
// every platform; 0 when it has none.
int WinsockCode(const boost::system::error_code& ec) {
  namespace e = net::error;
  // On Linux a refused connection is errno 111, which becomes 10061 here. The lookup errors
  // further down have a category of their own there, so they too must be matched by name.
  if (ec == e::connection_refused) return 10061;
  if (ec == e::connection_reset || ec == e::broken_pipe) return 10054;
  if (ec == e::timed_out) return 10060;
  if (ec == e::host_not_found || ec == e::host_not_found_try_again || ec == e::no_data) return 11001;
  if (ec == e::connection_aborted) return 10053;
  if (ec == e::network_unreachable) return 10051;
  if (ec == e::host_unreachable) return 10065;
  // Values of other categories are not system numbers and must not be passed on as such.
  if (ec.category() == boost::system::system_category()) return WinsockErrorNumber(ec.value());
  return 0;
}

[[noreturn]] void ThrowSocketError(const boost::system::error_code& ec) {
  const int code = WinsockCode(ec);
  if (code != 0) {
    throw ETransportError(TTransportFailure::Socket, "Socket Error # " + std::to_string(code) + " " + ec.message() + ".",
                          code);
  }
  throw ETransportError(TTransportFailure::Socket, "Socket Error: " + ec.message() + ".");
}

// Sorts a failed write or read. The time-out and the closed connection are tested first, because
// neither has a Winsock number and both would otherwise fall into the Protocol case.
[[noreturn]] void ThrowReadError(const boost::system::error_code& ec) {
  if (ec == beast::error::timeout) throw ETransportError(TTransportFailure::TimedOut, "Read timed out.");
  if (ec == http::error::end_of_stream || ec == http::error::partial_message || ec == net::error::eof) {
    throw ETransportError(TTransportFailure::Closed, "Connection Closed Gracefully.");
  }
  // A system error without a number, such as an unlisted errno on Linux, is still a socket error
  // and goes on to ThrowSocketError, which leaves the number out.
  if (WinsockCode(ec) == 0 && ec.category() != boost::system::system_category()) {
    throw ETransportError(TTransportFailure::Protocol, "HTTP error: " + ec.message() + ".");
  }
  ThrowSocketError(ec);
}

// Takes the charset from a Content-Type value, in lower case and without quotes: text/html;
// Charset="GBK"; x=1 gives gbk. Empty when none is named.
std::string CharsetOf(std::string_view contentType) {
  const std::string lower = AsciiLower(contentType);
  const size_t at = lower.find("charset=");
  if (at == std::string::npos) return {};
  std::string value = lower.substr(at + 8);
  const size_t end = value.find_first_of("; \t");
  if (end != std::string::npos) value.resize(end);
  std::erase(value, '"');
  return value;
}

}  // namespace

std::string HostOfUrl(const std::string& url) {
  const std::string scheme = "http://";
  if (url.rfind(scheme, 0) != 0 || url.size() == scheme.size()) throw std::invalid_argument("not an http URL: " + url);
  return url.substr(scheme.size());
}

TBeastTransport::TBeastTransport(std::string host, uint16_t port, TPlatformCalls calls, TResolveFunction resolve,
                                 TMetrics* metrics, TPlatformSeen* seen)
    : FHost(std::move(host)),
      FPort(port),
      FCalls(std::move(calls)),
      FResolve(std::move(resolve)),
      FMetrics(metrics),
      FSeen(seen) {}

TPlatformAnswer TBeastTransport::Post(const TPlatformRequest& request) {
  // The steady clock keeps the measured duration right when the system time is changed during the
  // call.
  const auto started = std::chrono::steady_clock::now();
  auto count = [&](const char* outcome) {
    if (!FMetrics) return;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    FMetrics->CountPlatformCall(request.Operation, outcome, seconds);
  };
  try {
    TPlatformAnswer answer = PostOnce(request);
    // Any status other than 200 counts as http_error, yet it is still returned and reported to
    // FSeen as an answer, not as a failure.
    count(answer.Status == 200 ? "ok" : "http_error");
    if (FSeen) FSeen->Answered(answer.Status, answer.Date, std::chrono::system_clock::now());
    return answer;
  } catch (const ECallCancelled&) {
    // A stop is counted, but FSeen is not told: it says nothing about the platform.
    count("cancelled");
    throw;
  } catch (const ETransportError& e) {
    // A connection the system gave up on (10060) is a time-out too.
    const bool timedOut = e.Kind() == TTransportFailure::TimedOut || e.SocketError() == 10060;
    count(timedOut ? "timeout" : "failed");
    if (FSeen) FSeen->Failed(e.what());
    throw;
  } catch (const std::exception& e) {
    count("failed");
    if (FSeen) FSeen->Failed(e.what());
    throw;
  }
}

TPlatformAnswer TBeastTransport::PostOnce(const TPlatformRequest& request) {
  net::io_context ioc;
  beast::tcp_stream stream(ioc);
  boost::system::error_code ec;
  // A stop closes the socket on this call's own thread, inside its io_context: the socket is never
  // touched from two threads.
  const TPlatformCallScope scope(FCalls, [&ioc, &stream] {
    net::post(ioc, [&stream] {
      boost::system::error_code ignored;
      stream.socket().close(ignored);
    });
  });

  std::vector<tcp::endpoint> endpoints;
  if (FResolve) {
    const auto addresses = FResolve(FHost);
    if (!addresses) ThrowSocketError(net::error::host_not_found);
    // Texts that are no IP address are skipped; if none remains, the check below reports the host
    // as not found.
    for (const std::string& address : *addresses) {
      const auto ip = net::ip::make_address(address, ec);
      if (!ec) endpoints.emplace_back(ip, FPort);
    }
  } else {
    tcp::resolver resolver(ioc);
    const auto results = resolver.resolve(FHost, std::to_string(FPort), ec);
    if (ec) ThrowSocketError(ec);
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  }
  if (endpoints.empty()) ThrowSocketError(net::error::host_not_found);

  // The deadline covers the whole attempt across all endpoints, not each one. Without one, the
  // system's own time-out ends the attempt, as 10060.
  if (request.ConnectTimeout) stream.expires_after(*request.ConnectTimeout);
  else stream.expires_never();
  stream.async_connect(endpoints, [&](const boost::system::error_code& e, const tcp::endpoint&) { ec = e; });
  ioc.run();
  // run leaves the context stopped when it is out of work; without restart the next run would
  // return at once and the write would never happen.
  ioc.restart();
  // Checked before ec, since a stop closes the socket and its error would otherwise pass for a
  // connection failure.
  scope.Check();
  if (ec == beast::error::timeout) throw ETransportError(TTransportFailure::TimedOut, "Connect timed out.");
  if (ec) ThrowSocketError(ec);

  http::request<http::empty_body> req{http::verb::post, PlatformTarget(request), 11};
  req.set(http::field::host, FHost + ":" + std::to_string(FPort));
  req.set(http::field::user_agent, "VestrelAutoService/" VESTREL_VERSION);
  req.set(http::field::authorization, "Basic Og==");  // an empty user name and password
  req.set(http::field::cache_control, "no-cache");
  req.set(http::field::content_type, "application/json; charset=utf-8");
  req.set(http::field::accept, "application/json");
  req.set(http::field::connection, "close");
  // empty_body sets no length by itself; the explicit 0 tells the server that no body follows.
  req.content_length(0);

  stream.expires_after(request.ReadTimeout);
  http::async_write(stream, req, [&](const boost::system::error_code& e, size_t) { ec = e; });
  ioc.run();
  ioc.restart();
  scope.Check();
  if (ec) ThrowReadError(ec);

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(kMaxAnswerBody);
  // The deadline starts anew, so writing and reading may each take the full ReadTimeout.
  stream.expires_after(request.ReadTimeout);
  http::async_read(stream, buffer, parser, [&](const boost::system::error_code& e, size_t) { ec = e; });
  ioc.run();
  scope.Check();
  if (ec) ThrowReadError(ec);

  boost::system::error_code ignored;
  // The answer is complete by now, so an error while shutting down is ignored.
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  const auto& res = parser.get();
  TPlatformAnswer answer;
  answer.Status = static_cast<int>(res.result_int());
  // Absent headers read as empty, so a missing content type passes an empty charset, and
  // RetryAfter and Date may be empty too.
  answer.Body = DecodeCharset(res.body(), CharsetOf(res[http::field::content_type]));
  answer.RetryAfter = std::string(res[http::field::retry_after]);
  answer.Date = std::string(res[http::field::date]);
  return answer;
}

std::string PlatformAddress() { return std::string(VESTREL_PLATFORM_URL) + ":" + std::to_string(VESTREL_PLATFORM_PORT); }

std::shared_ptr<TPlatformTransport> DefaultPlatformTransport(const TPlatformCalls& calls, TMetrics& metrics,
                                                             TPlatformSeen& seen) {
  // The empty resolve function selects the system resolver. The addresses of metrics and seen are
  // kept, so both must outlive the transport.
  return std::make_shared<TBeastTransport>(HostOfUrl(VESTREL_PLATFORM_URL), static_cast<uint16_t>(VESTREL_PLATFORM_PORT),
                                           calls, TBeastTransport::TResolveFunction{}, &metrics, &seen);
}

}  // namespace vestrel
