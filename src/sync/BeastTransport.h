// The platform transport over HTTP/1.1 (Boost.Beast): one connection per request, closed after
// the answer; redirects are not followed; failures named by their Windows socket error numbers.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sync/PlatformClient.h"

namespace vestrel {

class TBeastTransport final : public TPlatformTransport {
 public:
  // Looks a host name up; nullopt when the host is not found. Tests put in their own.
  using TResolveFunction = std::function<std::optional<std::vector<std::string>>(const std::string& host)>;

  // Requests go to host:port. With no resolve function the system resolver is used.
  TBeastTransport(std::string host, uint16_t port, TResolveFunction resolve = {});

  // POSTs the request with the platform's headers and an empty body. Throws ETransportError:
  // "Socket Error # N ..." for socket failures (10061 refused, 10054 reset, 10060 timed out by the
  // system, 11001 host not found), "Read timed out." / "Connect timed out." for the time-outs of
  // the request, "Connection Closed Gracefully." when the peer closes before answering.
  TPlatformAnswer Post(const TPlatformRequest& request) override;

 private:
  TPlatformAnswer PostOnce(const TPlatformRequest& request);

  std::string FHost;
  uint16_t FPort;
  TResolveFunction FResolve;
};

// The calls in flight are one registry for the process: a stop of the program ends the calls of
// every data module, whichever thread made them.
//
// Ends every platform call of this transport that is in flight (each throws ECallCancelled with
// kCallCancelled, so nothing is marked) and refuses new ones until ResumePlatformCalls. A stop
// calls it, so no request keeps the process waiting for a slow platform.
void CancelPlatformCalls();
void ResumePlatformCalls();

// How long a stop lets the platform calls in flight be answered (and their rows marked) before
// it cancels them: within the 5 s a stop may take and the service control manager's wait hint.
inline constexpr std::chrono::milliseconds kStopGrace{3000};

// A stop of the platform calls, in steps. BeginPlatformStop refuses new calls at once (until
// ResumePlatformCalls) and sets when the grace of the calls in flight ends (a second caller of
// the same stop shares the first one's end); it returns the stop's id. AwaitPlatformCalls waits
// until none is in flight or the grace has ended, and returns whether none is. FinishPlatformCalls
// awaits them, then cancels the rest as CancelPlatformCalls does, and returns once none is in
// flight (or a second after the cancel). A step of a stop that was resumed meanwhile does nothing.
uint64_t BeginPlatformStop(std::chrono::milliseconds grace = kStopGrace);
bool AwaitPlatformCalls(uint64_t stop);
void FinishPlatformCalls(uint64_t stop);

// Whether a stop has cancelled calls in flight (until ResumePlatformCalls): an answer made now
// may stand for a call cut short, not for what the platform said.
bool PlatformCallsCutShort();

// Whether new platform calls are refused (a stop has begun): waits of our own (a push's turn) end.
bool PlatformCallsRefused();

// The error text of a cancelled call.
extern const char kCallCancelled[];

// Splits "http://host" into its host; throws invalid_argument for any other form.
std::string HostOfUrl(const std::string& url);

// The platform this program was built to report to: its URL and port ("http://host:8125").
std::string PlatformAddress();

}  // namespace vestrel
