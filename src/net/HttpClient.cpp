#include "net/HttpClient.h"

#include "net/HttpWire.h"
#include "net/TlsChannel.h"

namespace vestrel {

THttpClient::THttpClient(TNetSettings settings, TResolveFunction resolve, TSystemProxyFunction systemProxy)
    : FSettings(std::move(settings)),
      FResolve(std::move(resolve)),
      FSystemProxy(systemProxy ? std::move(systemProxy) : TSystemProxyFunction(SystemProxyFor)) {}

THttpClient::~THttpClient() = default;

TNetRoute THttpClient::RouteOf(const TUrl& url) const {
  if (!FSettings.Proxy.Proxy.empty()) return ChooseRoute(url, FSettings.Proxy, {});
  TSystemProxy system;
  {
    std::lock_guard guard(FSystemLock);
    auto found = FSystemProxies.find(url.Scheme);
    if (found == FSystemProxies.end()) found = FSystemProxies.emplace(url.Scheme, FSystemProxy(url.Scheme)).first;
    system = found->second;
  }
  return ChooseRoute(url, FSettings.Proxy, system);
}

TOutgoingAnswer THttpClient::Send(const TOutgoingRequest& request, THttpCancel& cancel) const {
  if (cancel.Cancelled()) throw ECallCancelled(kHttpCancelled);
  TNetRoute route;
  try {
    route = RouteOf(request.Url);
  } catch (const std::invalid_argument& e) {
    throw ETransportError(TTransportFailure::Proxy, std::string("the proxy cannot be used: ") + e.what());
  }
  TOutgoingAnswer answer;
  if (!request.Url.Secure()) {
    answer = SendPlain(request, route, cancel);
  } else {
    std::shared_ptr<TTlsContext> context;
    {
      std::lock_guard guard(FTlsLock);
      if (!FTls) FTls = MakeTlsContext(FSettings.CaFile);
      context = FTls;
    }
    answer = SendSecure(context, request, route, cancel, FResolve);
    answer.Route = route;
  }
  std::lock_guard guard(FSeenLock);
  FSeen[request.Url.Shown()] = TSeen{answer.Route, answer.Tls};
  return answer;
}

std::optional<THttpClient::TSeen> THttpClient::LastSeen(const TUrl& url) const {
  std::lock_guard guard(FSeenLock);
  const auto seen = FSeen.find(url.Shown());
  if (seen == FSeen.end()) return std::nullopt;
  return seen->second;
}

TOutgoingAnswer THttpClient::SendPlain(const TOutgoingRequest& request, const TNetRoute& route, THttpCancel& cancel) const {
  wire::TCall call(cancel, FResolve);
  call.ConnectFor(request.Url, route, request.ConnectTimeout);
  wire::TRequest req = wire::WireRequest(request, !route.Direct);
  if (!route.Direct && !route.Proxy.UserInfo.empty()) {
    req.set(wire::http::field::proxy_authorization, wire::BasicCredentials(route.Proxy));
  }
  TOutgoingAnswer answer = wire::Exchange(call, call.Stream(), req, request.ReadTimeout, request.BodyLimit);
  if (!route.Direct && answer.Status == 407) {
    throw ETransportError(TTransportFailure::Proxy, "the proxy " + route.Proxy.Shown() + " refused the call: HTTP 407 " +
                                                        answer.Reason +
                                                        (route.Proxy.UserInfo.empty() ? ": the proxy wants a login" : ": the proxy refused the login"));
  }
  boost::system::error_code ignored;
  call.Stream().socket().shutdown(wire::tcp::socket::shutdown_both, ignored);
  answer.Route = route;
  return answer;
}

}  // namespace vestrel
