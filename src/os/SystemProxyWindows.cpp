#include "os/SystemProxy.h"

#include <windows.h>
#include <winhttp.h>

#include "os/CodePage.h"

namespace vestrel {

TSystemProxy SystemProxyFor(const std::string& /*scheme*/) {
  TSystemProxy proxy;
  WINHTTP_PROXY_INFO info{};
  if (!WinHttpGetDefaultProxyConfiguration(&info)) return proxy;
  if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && info.lpszProxy) {
    // The list may name a proxy per scheme ("http=a:8080;https=b:8080"); the caller picks its own.
    proxy.Proxy = WideToUtf8(info.lpszProxy);
    if (info.lpszProxyBypass) proxy.Bypass = WideToUtf8(info.lpszProxyBypass);
    proxy.Source = "the machine's WinHTTP proxy";
  }
  if (info.lpszProxy) GlobalFree(info.lpszProxy);
  if (info.lpszProxyBypass) GlobalFree(info.lpszProxyBypass);
  return proxy;
}

}  // namespace vestrel
