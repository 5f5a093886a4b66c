// The platform transport over HTTP/1.1 (Boost.Beast): one connection per request, closed after
// the answer; redirects are not followed; failures named by their Windows socket error numbers.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "log/Metrics.h"
#include "platform/PlatformCalls.h"
#include "platform/PlatformClient.h"
#include "platform/PlatformSeen.h"

namespace vestrel {

class TBeastTransport final : public TPlatformTransport {
 public:
  // Looks a host name up; nullopt when the host is not found. Tests put in their own.
  using TResolveFunction = std::function<std::optional<std::vector<std::string>>(const std::string& host)>;

  // Requests go to host:port, each registered with calls for a stop to end. With no resolve
  // function the system resolver is used. Each call is counted in metrics when given (it outlives
  // the transport), and told to seen when given (the same).
  TBeastTransport(std::string host, uint16_t port, TPlatformCalls calls, TResolveFunction resolve = {},
                  TMetrics* metrics = nullptr, TPlatformSeen* seen = nullptr);

  // POSTs the request with the platform's headers and an empty body. Throws ETransportError:
  // "Socket Error # N ..." for socket failures (10061 refused, 10054 reset, 10060 timed out by the
  // system, 11001 host not found), "Read timed out." / "Connect timed out." for the time-outs of
  // the request, "Connection Closed Gracefully." when the peer closes before answering.
  TPlatformAnswer Post(const TPlatformRequest& request) override;

 private:
  TPlatformAnswer PostOnce(const TPlatformRequest& request);

  std::string FHost;
  uint16_t FPort;
  TPlatformCalls FCalls;
  TResolveFunction FResolve;
  TMetrics* FMetrics;
  TPlatformSeen* FSeen;
};

// Splits "http://host" into its host; throws invalid_argument for any other form.
std::string HostOfUrl(const std::string& url);

// The platform this program was built to report to: its URL and port ("http://host:8125").
std::string PlatformAddress();

}  // namespace vestrel
