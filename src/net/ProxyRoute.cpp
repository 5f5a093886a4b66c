#include "net/ProxyRoute.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "os/AsciiText.h"

namespace vestrel {

namespace {

std::vector<std::string> Entries(const std::string& list) {
  std::vector<std::string> entries;
  std::string entry;
  for (const char c : list + ",") {
    if (c == ',' || c == ';' || c == ' ' || c == '\t') {
      if (!entry.empty()) entries.push_back(entry);
      entry.clear();
    } else {
      entry.push_back(c);
    }
  }
  return entries;
}

// The entry of a WinHTTP-style list for scheme ("http=a:1;https=b:2"), or the text itself when it
// names one proxy for every scheme.
std::string EntryForScheme(const std::string& text, const std::string& scheme) {
  if (text.find('=') == std::string::npos) {
    const std::vector<std::string> entries = Entries(text);  // a list of proxies: the first is taken
    return entries.empty() ? "" : entries.front();
  }
  for (const std::string& entry : Entries(text)) {
    const size_t equals = entry.find('=');
    if (equals == std::string::npos) continue;
    if (AsciiLower(entry.substr(0, equals)) == scheme) return entry.substr(equals + 1);
  }
  return "";
}

TUrl ProxyUrl(std::string text) {
  if (text.find("://") == std::string::npos) text = "http://" + text;
  TUrl url = ParseUrl(text);
  if (url.Scheme != "http") throw std::invalid_argument("the proxy must be an http:// proxy");
  if (url.Target != "/") throw std::invalid_argument("a proxy's address has no path");
  return url;
}

// Whether name matches pattern, where "*" stands for any run of characters ("10.*", "*.plant").
bool WildcardMatch(const std::string& name, const std::string& pattern) {
  size_t n = 0, p = 0, star = std::string::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (p < pattern.size() && pattern[p] == name[n]) {
      ++p;
      ++n;
    } else if (star != std::string::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool IsLoopbackHost(const std::string& host) {
  const std::string name = AsciiLower(host);
  return name == "localhost" || name == "::1" || name.rfind("127.", 0) == 0 ||
         (name.size() > 10 && name.compare(name.size() - 10, 10, ".localhost") == 0);
}

}  // namespace

std::string TNetRoute::Shown() const {
  if (Direct) return "direct";
  return "proxy " + Proxy.Shown() + " (" + Source + ")";
}

std::string ProxyProblem(const std::string& proxy) {
  if (proxy.empty()) return "";
  try {
    ProxyUrl(proxy);
    return "";
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
}

bool HostBypassed(const std::string& host, const std::string& list) {
  const std::string name = AsciiLower(host);
  for (const std::string& written : Entries(list)) {
    std::string entry = AsciiLower(written);
    if (entry == "*") return true;
    if (entry == "<local>") {
      if (name.find('.') == std::string::npos && name.find(':') == std::string::npos) return true;
      continue;
    }
    // "host:port" as WinHTTP's lists write it: the host alone decides here.
    if (std::count(entry.begin(), entry.end(), ':') == 1) entry.resize(entry.find(':'));
    if (entry.rfind("*.", 0) == 0) entry.erase(0, 1);
    if (entry.find('*') != std::string::npos) {
      if (WildcardMatch(name, entry)) return true;
      continue;
    }
    if (entry.size() > 2 && entry.front() == '[' && entry.back() == ']') entry = entry.substr(1, entry.size() - 2);
    if (entry.empty()) continue;
    if (entry.front() == '.') {
      if (name.size() > entry.size() && name.compare(name.size() - entry.size(), entry.size(), entry) == 0) return true;
      if (name == entry.substr(1)) return true;
      continue;
    }
    if (name == entry) return true;
    if (name.size() > entry.size() && name.compare(name.size() - entry.size(), entry.size(), entry) == 0 &&
        name[name.size() - entry.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

TNetRoute ChooseRoute(const TUrl& target, const TProxySettings& settings, const TSystemProxy& system) {
  TNetRoute route;
  std::string proxy = settings.Proxy;
  std::string bypass = settings.NoProxy;
  if (!proxy.empty()) {
    route.Source = "[Network] Proxy";
  } else {
    // This PC's own loopback goes direct whatever the system's proxy says: a proxy elsewhere would
    // reach its own (a trial against a stand-in here, with HTTP_PROXY set for the rest).
    if (IsLoopbackHost(target.Host)) return TNetRoute{};
    proxy = EntryForScheme(system.Proxy, target.Scheme);
    bypass += "," + system.Bypass;
    route.Source = system.Source;
  }
  if (proxy.empty() || HostBypassed(target.Host, bypass)) return TNetRoute{};
  route.Proxy = ProxyUrl(proxy);
  route.Direct = false;
  return route;
}

}  // namespace vestrel
