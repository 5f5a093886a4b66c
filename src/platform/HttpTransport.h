// The platform transport over the program's HTTP client: one connection per request, closed after
// the answer; redirects are not followed; failures named by their Windows socket error numbers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "log/Metrics.h"
#include "net/HttpClient.h"
#include "net/Url.h"
#include "platform/PlatformCalls.h"
#include "platform/PlatformClient.h"
#include "platform/PlatformSeen.h"

namespace vestrel {

class THttpTransport final : public TPlatformTransport {
 public:
  // Requests go to base (its scheme, host and port) through client, each registered with calls
  // for a stop to end. Each call is counted in metrics when given (it outlives the transport), and
  // told to seen when given (the same).
  THttpTransport(TUrl base, std::shared_ptr<const THttpClient> client, TPlatformCalls calls, TMetrics* metrics = nullptr,
                 TPlatformSeen* seen = nullptr);
  // To http://host:port straight, with a client of its own (tests, benchmarks).
  THttpTransport(const std::string& host, uint16_t port, TPlatformCalls calls, THttpClient::TResolveFunction resolve = {});

  // POSTs the request with the platform's headers and an empty body. Throws ETransportError as
  // THttpClient::Send does; ECallCancelled with kCallCancelled when a stop ends it.
  TPlatformAnswer Post(const TPlatformRequest& request) override;

 private:
  TPlatformAnswer PostOnce(const TPlatformRequest& request);

  TUrl FBase;
  std::shared_ptr<const THttpClient> FClient;
  TPlatformCalls FCalls;
  TMetrics* FMetrics;
  TPlatformSeen* FSeen;
};

// The platform this program was built to report to: its URL and port ("https://host:8125").
std::string PlatformAddress();

// PlatformAddress() as a URL; throws std::invalid_argument when the build's URL is no
// http:// or https:// address of a host alone.
TUrl PlatformUrl();

}  // namespace vestrel
