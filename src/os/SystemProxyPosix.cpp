#include "os/SystemProxy.h"

#include <cstdlib>

namespace vestrel {

namespace {

// The first of the names that is set and not empty, with its name.
std::pair<std::string, std::string> FirstSet(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (value && *value) return {value, name};
  }
  return {};
}

}  // namespace

TSystemProxy SystemProxyFor(const std::string& scheme) {
  TSystemProxy proxy;
  // The lower-case names first, as curl and wget read them.
  const auto [value, name] = scheme == "https" ? FirstSet({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
                                               : FirstSet({"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"});
  proxy.Proxy = value;
  proxy.Source = name;
  proxy.Bypass = FirstSet({"no_proxy", "NO_PROXY"}).first;
  return proxy;
}

}  // namespace vestrel
