// Who may use the local API: the addresses and ranges of [Service] AllowedClients, and the web
// pages (origins) of [Service] AllowedOrigins beside the API's own status page.
#pragma once

#include <string>
#include <vector>

namespace vestrel {

class TClientRules {
 public:
  // Everyone.
  TClientRules() = default;
  // Reads a comma-separated list of IPv4 and IPv6 addresses and CIDR ranges ("10.1.0.0/16,
  // 192.168.3.7, fd00::/8"; blanks allowed). An empty list allows everyone. Throws
  // std::invalid_argument naming the entry that is neither.
  static TClientRules Parse(const std::string& list);

  bool Everyone() const { return FRanges.empty(); }
  // Whether a client at that address (IPv4-mapped IPv6 taken as IPv4, a zone ignored) may call.
  bool Allows(const std::string& address) const;

 private:
  struct TRange {
    std::vector<unsigned char> Bytes;  // 4 or 16
    unsigned Prefix = 0;
  };
  std::vector<TRange> FRanges;
};

// Whether a Host header names this machine: an IPv4 or IPv6 address, "localhost" or the
// machine's own name (a port after it ignored).
bool NamesThisMachine(const std::string& host);

// Whether a browser's request from origin may be served: a request without an Origin header
// (plant software that is no browser) always; else when the origin is the API's own (scheme
// "http" and the request's Host, which names this machine) or one of allowed
// ("scheme://host[:port]", case ignored).
bool OriginAllowed(const std::string& origin, const std::string& host, const std::vector<std::string>& allowed);

// Whether text is an IPv4 or IPv6 address.
bool IsIpAddress(const std::string& text);

// What is wrong with a list of origins ("" when nothing): an entry that is no
// "http://host[:port]" or "https://host[:port]" (a path, say) is named.
std::string OriginListProblem(const std::string& list);

// The entries of a comma-separated list, trimmed, empty ones dropped.
std::vector<std::string> SplitList(const std::string& list);

}  // namespace vestrel
