// An http:// or https:// address split into what a call needs: where to connect, what to ask for,
// and what a person may be shown of it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vestrel {

struct TUrl {
  std::string Scheme;    // "http" or "https"
  std::string UserInfo;  // "user:password" before the host, as written (percent-encoded); often ""
  std::string Host;      // a name, an IPv4 address or an IPv6 address without its brackets
  uint16_t Port = 0;     // as written, else 80 or 443 by the scheme
  std::string Target;    // the path and query, "/" when none was written

  bool Secure() const { return Scheme == "https"; }
  // The host as it goes into a Host header or a CONNECT line: an IPv6 address in brackets.
  std::string HostName() const;
  // "host:port" (the host bracketed when IPv6).
  std::string Authority() const;
  // The Host header's value: the port left out when it is the scheme's own.
  std::string HostHeader() const;
  // The login before the host, decoded: its user name, and its password ("" when none).
  std::string User() const;
  std::string Password() const;
  // What a log line, an error or a page may show: scheme, host and port, never the login, path or
  // query (a robot's key may sit in either).
  std::string Shown() const;
};

// Parses "http[s]://[user:password@]host[:port][/path][?query]" (scheme case ignored). Throws
// std::invalid_argument naming what is wrong, never echoing the text after the host.
TUrl ParseUrl(const std::string& text);

// The percent-decoded text ("%40" is "@"; with plusIsBlank, as a form writes it, "+" is " "); a
// "%" not followed by two hex digits stays as it is.
std::string PercentDecode(std::string_view text, bool plusIsBlank);

}  // namespace vestrel
