// The program's one client for outgoing HTTP: the platform's calls and the group robots' messages.
// http and https (the certificate checked against the system's trust anchors and an extra file of
// the plant's), straight or through the plant's proxy (https by CONNECT), one connection per call,
// each call ended at once when its cancel is pulled.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/HttpCall.h"
#include "net/ProxyRoute.h"
#include "net/TransportErrors.h"
#include "net/Url.h"
#include "os/SystemProxy.h"

namespace vestrel {

class TTlsContext;  // the system's TLS, one per client: its trust anchors and resumable sessions

class THttpClient {
 public:
  using TResolveFunction = vestrel::TResolveFunction;
  using TSystemProxyFunction = std::function<TSystemProxy(const std::string& scheme)>;

  // With no resolve function the system resolver is used; with no system proxy function the
  // system's own (SystemProxyFor).
  explicit THttpClient(TNetSettings settings = {}, TResolveFunction resolve = {}, TSystemProxyFunction systemProxy = {});
  ~THttpClient();

  // Sends request and returns its answer, whatever its status. Throws ETransportError: "Socket
  // Error # N ..." for socket failures (10061 refused, 10054 reset, 10060 timed out by the system,
  // 11001 host not found), "Read timed out." / "Connect timed out." for the request's time-outs,
  // "Connection Closed Gracefully." when the peer closes before answering, a Tls failure naming the
  // host and why its certificate was refused (nothing of the request is sent before the server is
  // verified), a Proxy failure when the proxy cannot be reached or refuses; ECallCancelled when
  // cancel was pulled.
  TOutgoingAnswer Send(const TOutgoingRequest& request, THttpCancel& cancel) const;

  // The route a call to url takes. Throws std::invalid_argument when the proxy cannot be read.
  TNetRoute RouteOf(const TUrl& url) const;

  // What the last answered call to url's scheme, host and port showed of its connection: the
  // route and, for https, the TLS session and certificate (nullopt before any was answered).
  struct TSeen {
    TNetRoute Route;
    std::optional<TTlsSeen> Tls;
  };
  std::optional<TSeen> LastSeen(const TUrl& url) const;

  const TNetSettings& Settings() const { return FSettings; }

 private:
  TOutgoingAnswer SendPlain(const TOutgoingRequest& request, const TNetRoute& route, THttpCancel& cancel) const;

  TNetSettings FSettings;
  TResolveFunction FResolve;
  TSystemProxyFunction FSystemProxy;
  // Made at the first https call (the system's anchors cost time and memory a plant without
  // https never needs), kept for the sessions it holds.
  mutable std::mutex FTlsLock;
  mutable std::shared_ptr<TTlsContext> FTls;
  // The system's proxy per scheme, asked once: on Windows each asking reads the registry, and a
  // changed machine proxy is taken at the next start, as the configuration file's is.
  mutable std::mutex FSystemLock;
  mutable std::map<std::string, TSystemProxy> FSystemProxies;
  mutable std::mutex FSeenLock;
  mutable std::map<std::string, TSeen> FSeen;  // by Shown()
};

}  // namespace vestrel
