// Which way an outgoing call goes: straight to its host, or through the plant's proxy, and where
// that choice came from, so a person can be told.
#pragma once

#include <string>

#include "net/Url.h"
#include "os/SystemProxy.h"

namespace vestrel {

// The proxy settings of the configuration file ("[Network] Proxy", "NoProxy").
struct TProxySettings {
  std::string Proxy;    // "http://[user:password@]host:port"; "" to take the system's
  std::string NoProxy;  // hosts and suffixes that go direct, separated by "," ";" or blanks
};

struct TNetRoute {
  bool Direct = true;
  TUrl Proxy;          // when not direct: the proxy, its login (if any) in UserInfo
  std::string Source;  // where the proxy was set: "[Network] Proxy", "HTTPS_PROXY", ...
  // For a person, never the proxy's login: "direct" or "proxy http://host:port ([Network] Proxy)".
  std::string Shown() const;
};

// Why proxy (a "[Network] Proxy" text) cannot be used; "" when it can, or is empty.
std::string ProxyProblem(const std::string& proxy);

// The route of a call to target: the settings' proxy when set, else the system's for the target's
// scheme (never for this PC's loopback); direct when neither names one or the target's host is in a
// bypass list (the settings'
// NoProxy or the system's: "*" is every host, "example.com" and ".example.com" the host and its
// subdomains, "<local>" every name without a dot). Throws std::invalid_argument when the proxy's
// text cannot be read.
TNetRoute ChooseRoute(const TUrl& target, const TProxySettings& settings, const TSystemProxy& system);

// Whether host is in list (a bypass list as above).
bool HostBypassed(const std::string& host, const std::string& list);

}  // namespace vestrel
