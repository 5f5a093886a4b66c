/*
 * Cuts an http or https address into its parts, and joins them again in the forms a connection, a
 * Host header or a log line needs. ParseUrl leaves the login percent-encoded as written; User and
 * Password decode it when asked. A refused address throws with a fixed text, so nothing of the
 * address itself reaches the message.
 */
#include "net/Url.h"

#include <stdexcept>

#include "os/AsciiText.h"

namespace vestrel {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// In a parsed address a colon in Host means it was written in brackets, since any other host is
// cut at its first colon: "::1" becomes "[::1]".
std::string TUrl::HostName() const { return Host.find(':') != std::string::npos ? "[" + Host + "]" : Host; }

std::string TUrl::Authority() const { return HostName() + ":" + std::to_string(Port); }

std::string TUrl::HostHeader() const {
  const uint16_t own = Secure() ? 443 : 80;
  return Port == own ? HostName() : Authority();
}

// Splitting comes before decoding, so an encoded colon stays in the name: "a%3Ab:c" gives "a:b".
// With no colon the whole text is the name.
std::string TUrl::User() const { return PercentDecode(UserInfo.substr(0, UserInfo.find(':')), false); }

std::string TUrl::Password() const {
  const size_t colon = UserInfo.find(':');
  return colon == std::string::npos ? "" : PercentDecode(UserInfo.substr(colon + 1), false);
}

std::string TUrl::Shown() const { return Scheme + "://" + Authority(); }

TUrl ParseUrl(const std::string& text) {
  TUrl url;
  const size_t schemeEnd = text.find("://");
  if (schemeEnd == std::string::npos) throw std::invalid_argument("not an http:// or https:// address");
  url.Scheme = AsciiLower(text.substr(0, schemeEnd));
  if (url.Scheme != "http" && url.Scheme != "https") throw std::invalid_argument("not an http:// or https:// address");
  const size_t hostStart = schemeEnd + 3;
  const size_t hostEnd = text.find_first_of("/?#", hostStart);
  std::string authority = text.substr(hostStart, hostEnd == std::string::npos ? std::string::npos : hostEnd - hostStart);
  if (hostEnd != std::string::npos) url.Target = text.substr(hostEnd);
  if (const size_t hash = url.Target.find('#'); hash != std::string::npos) url.Target.resize(hash);
  if (url.Target.empty() || url.Target[0] != '/') url.Target = std::string("/") + url.Target;
  // The last @ ends the login, so an unencoded one in the password stays there: "u:p@q@h" leaves
  // the host "h".
  if (const size_t at = authority.rfind('@'); at != std::string::npos) {
    url.UserInfo = authority.substr(0, at);
    authority.erase(0, at + 1);
  }
  std::string port;
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) throw std::invalid_argument("an IPv6 address without its closing ]");
    url.Host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') throw std::invalid_argument("text after the IPv6 address's ]");
      port = authority.substr(close + 2);
    }
  } else {
    const size_t colon = authority.find(':');
    url.Host = authority.substr(0, colon);
    if (colon != std::string::npos) port = authority.substr(colon + 1);
  }
  if (url.Host.empty()) throw std::invalid_argument("the address names no host");
  if (url.Host.find_first_of(" \t\r\n\"<>\\^`{|}") != std::string::npos) {
    throw std::invalid_argument("the host holds a character no host name has");
  }
  if (port.empty()) {
    url.Port = url.Secure() ? 443 : 80;
  } else {
    unsigned long value = 0;
    for (const char c : port) {
      // Testing value before adding the next digit stops a long port before it can overflow; 99999
      // passes the loop and is refused after it.
      if (c < '0' || c > '9' || value > 65535) throw std::invalid_argument("the port is no number 1-65535");
      value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (value == 0 || value > 65535) throw std::invalid_argument("the port is no number 1-65535");
    url.Port = static_cast<uint16_t>(value);
  }
  return url;
}

std::string PercentDecode(std::string_view text, bool plusIsBlank) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The decoded byte is not looked at again, so "%2540" gives "%40" and not "@".
    if (c == '%' && i + 2 < text.size()) {
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += (c == '+' && plusIsBlank) ? ' ' : c;
  }
  return out;
}

}  // namespace vestrel
