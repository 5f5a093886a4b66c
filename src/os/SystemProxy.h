// The proxy the system sets for a program's outgoing HTTP, for a program that was given none of
// its own: the environment on Linux, the machine's WinHTTP proxy on Windows (what "netsh winhttp
// set proxy" sets; a service running as LocalSystem never sees a user's browser settings).
#pragma once

#include <string>

namespace vestrel {

struct TSystemProxy {
  std::string Proxy;   // "host:port", "http://host:port" or "http=host:port;https=host:port"; "" for none
  std::string Bypass;  // hosts and suffixes that go direct, separated by "," ";" or blanks; "" for none
  std::string Source;  // where it was read, for a person: "HTTPS_PROXY", "the machine's WinHTTP proxy"
};

// The system's proxy for calls of scheme ("http" or "https").
TSystemProxy SystemProxyFor(const std::string& scheme);

}  // namespace vestrel
