/*
 * Sends platform requests through a shared HTTP client and turns its answers into the platform's
 * form. Post wraps PostOnce with the timing, the outcome count and the report to the seen record;
 * PostOnce registers the call so that a stop can cancel it, builds the request and decodes the
 * answer. The functions at the end build the transport for the address set at build time.
 */
#include "platform/HttpTransport.h"

#include <chrono>

#include "BuildSettings.h"
#include "log/Metrics.h"
#include "os/AsciiText.h"
#include "os/CodePage.h"
#include "platform/PlatformCalls.h"

namespace vestrel {

namespace {

// The charset parameter in lower case without quotes, or empty when there is none:
// application/json; charset="UTF-8" gives utf-8.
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

TUrl PlainUrl(const std::string& host, uint16_t port) {
  const bool ipv6 = host.find(':') != std::string::npos;
  return ParseUrl("http://" + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port));
}

}  // namespace

THttpTransport::THttpTransport(TUrl base, std::shared_ptr<const THttpClient> client, TPlatformCalls calls,
                               TMetrics* metrics, TPlatformSeen* seen)
    : FBase(std::move(base)), FClient(std::move(client)), FCalls(std::move(calls)), FMetrics(metrics), FSeen(seen) {}

// Builds a client of its own whose proxy lookup answers with an empty setting, whatever the system
// has set.
THttpTransport::THttpTransport(const std::string& host, uint16_t port, TPlatformCalls calls,
                               THttpClient::TResolveFunction resolve)
    : THttpTransport(PlainUrl(host, port),
                     std::make_shared<THttpClient>(TNetSettings{}, std::move(resolve),
                                                   [](const std::string&) { return TSystemProxy{}; }),
                     std::move(calls)) {}

// An answer with a status other than 200 is returned, not thrown, and still reported as answered;
// exceptions are counted and passed on to the caller.
TPlatformAnswer THttpTransport::Post(const TPlatformRequest& request) {
  const auto started = std::chrono::steady_clock::now();
  auto count = [&](const char* outcome) {
    if (!FMetrics) return;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    FMetrics->CountPlatformCall(request.Operation, outcome, seconds);
  };
  try {
    TPlatformAnswer answer = PostOnce(request);
    count(answer.Status == 200 ? "ok" : "http_error");
    if (FSeen) FSeen->Answered(answer.Status, answer.Date, std::chrono::system_clock::now());
    return answer;
  } catch (const ECallCancelled&) {
    // FSeen is not told: a call ended from this side says nothing about the platform.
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

TPlatformAnswer THttpTransport::PostOnce(const TPlatformRequest& request) {
  THttpCancel cancel;
  // Declared after cancel, so it is destroyed first: the registered callback holds a reference to
  // cancel.
  const TPlatformCallScope scope(FCalls, [&cancel] { cancel.Cancel(); });
  TOutgoingRequest http;
  http.Url = FBase;
  // The base gives scheme, host and port; the target is replaced for each request.
  http.Url.Target = PlatformTarget(request);
  http.Headers = {{"User-Agent", "VestrelAutoService/" VESTREL_VERSION},
                  {"Authorization", "Basic Og=="},  // an empty user name and password
                  {"Cache-Control", "no-cache"},
                  {"Content-Type", "application/json; charset=utf-8"},
                  {"Accept", "application/json"},
                  {"Connection", "close"}};
  http.ReadTimeout = request.ReadTimeout;
  http.ConnectTimeout = request.ConnectTimeout;
  TOutgoingAnswer answer;
  try {
    answer = FClient->Send(http, cancel);
  } catch (const ECallCancelled&) {
    scope.Check();  // the platform's own text for a call a stop ended
    throw;
  }
  // A stop may come while Send is returning an answer, so it is checked here as well.
  scope.Check();
  TPlatformAnswer out;
  out.Status = answer.Status;
  out.Body = DecodeCharset(answer.Body, CharsetOf(answer.ContentType));
  out.RetryAfter = std::move(answer.RetryAfter);
  out.Date = std::move(answer.Date);
  return out;
}

std::string PlatformAddress() { return std::string(VESTREL_PLATFORM_URL) + ":" + std::to_string(VESTREL_PLATFORM_PORT); }

TUrl PlatformUrl() {
  TUrl url = ParseUrl(PlatformAddress());
  // A path would be lost, since PostOnce overwrites the target.
  if (url.Target != "/" || !url.UserInfo.empty()) throw std::invalid_argument("PLATFORM_URL must name a host alone");
  return url;
}

// metrics and seen are kept as plain pointers, so both must outlive the transport.
std::shared_ptr<TPlatformTransport> DefaultPlatformTransport(std::shared_ptr<const THttpClient> client, const TPlatformCalls& calls,
                                                             TMetrics& metrics, TPlatformSeen& seen) {
  return std::make_shared<THttpTransport>(PlatformUrl(), std::move(client), calls, &metrics, &seen);
}

}  // namespace vestrel
