// The envelope every platform operation shares: the request (operation, query pairs, time-outs),
// the transport that sends it, the query-string encoding, the unwrapping of the answer, the
// "Result" integer and the classification of network failures.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/JsonText.h"
#include "log/Metrics.h"
#include "platform/PlatformCalls.h"
#include "net/HttpClient.h"
#include "net/TransportErrors.h"
#include "errors/NamedError.h"

namespace vestrel {

// The path every operation is posted under: this + the operation's name.
constexpr char kPlatformServicePath[] = "/Service/ConcreteWebSvr.assx/";

// Logged when a platform error names a refused or timed-out connection (10061, 10060).
extern const char kPlatformUnreachableText[];
// Logged when a platform error names a reset connection or an unknown host (10054, 11001); also the
// reachability gate's line.
extern const char kNoInternetText[];

struct TPlatformRequest {
  std::string Operation;                                   // "Login", "SynOnLine", ...
  std::vector<std::pair<std::string, std::string>> Query;  // in the order added
  std::chrono::milliseconds ReadTimeout{20000};
  std::optional<std::chrono::milliseconds> ConnectTimeout;  // none: the operating system's limit

  void Add(std::string name, std::string value) { Query.emplace_back(std::move(name), std::move(value)); }
};

struct TPlatformAnswer {
  int Status = 0;    // HTTP status
  std::string Body;  // decoded by the answer's charset into UTF-8
  std::string RetryAfter{};  // the "Retry-After" header as sent ("" when none)
  std::string Date{};        // the "Date" header as sent ("" when none)
};

// Sends one request and returns its answer, whatever its status. Throws ETransportError.
class TPlatformTransport {
 public:
  virtual ~TPlatformTransport() = default;
  virtual TPlatformAnswer Post(const TPlatformRequest& request) = 0;
};

// The transport to the platform this program was built for (its URL and port), one connection
// per request, each sent through client, registered with calls, counted in metrics and told
// to seen (both outlive the transport).
class TPlatformSeen;
std::shared_ptr<TPlatformTransport> DefaultPlatformTransport(std::shared_ptr<const THttpClient> client, const TPlatformCalls& calls,
                                                             TMetrics& metrics, TPlatformSeen& seen);

// A value as it goes into the query string: UTF-8, with controls, blanks, bytes of characters
// U+0080 and above and * < > # % " { } | \ ^ [ ] ` & = + written as %XX (upper-case hex).
std::string EncodeQueryValue(std::string_view utf8);

// The request target: the service path, the operation and "?name=value&..." when there are pairs.
std::string PlatformTarget(const TPlatformRequest& request);

// The answer object of an answer: nullopt for an HTTP error status or a body that is not JSON once
// every backslash is removed and its first and last characters are dropped.
// Throws EPlatformError when that text is JSON but not an object.
std::optional<TJson> UnwrapAnswer(const TPlatformAnswer& answer);

// The member text of member `name`; throws EPlatformError when the object lacks it.
std::string RequiredMemberText(const TJson& object, std::string_view name);

// The member text of member `name` as a 32-bit decimal integer. Throws EPlatformError when missing
// and EConvertError ("'x' is not a valid integer value") when it is no integer.
int IntegerMemberOf(const TJson& object, std::string_view name);

// IntegerMemberOf "Result".
int ResultOf(const TJson& object);

enum class TNetworkFailure { Unreachable, NoInternet, Other };

// By the failure's socket error number: Unreachable for 10060 (timed out) and 10061 (refused),
// NoInternet for 10054 (reset) and 11001 (host not found), else Other (time-outs of the read, a
// closed connection, bad HTTP, a stop).
TNetworkFailure ClassifyNetworkFailure(const ETransportError& failure);

// Logs a failed operation by the classification of its error (a transport failure's, as above;
// any other error is Other): message A, message B, or otherLine. Returns the class.
TNetworkFailure LogNetworkFailure(const std::exception& error, const std::string& otherLine);

// text with every occurrence of each non-empty secret replaced by "***", for log lines.
std::string Redacted(std::string text, const std::vector<std::string>& secrets);

}  // namespace vestrel
