/*
 * Decides which client addresses and which web origins may use the local API. A rule list is split
 * at commas and parsed into raw bytes with a prefix length; a client's address later passes
 * through the same conversion, so the two compare byte by byte. Origins are compared as lower-case
 * text without trailing slashes, and a request's own Host counts only when it names this machine.
 * A malformed rule makes Parse throw, while a malformed origin comes back as a message.
 */
#include "config/ClientRules.h"

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/host_name.hpp>
#include <stdexcept>

#include "os/AsciiText.h"

namespace vestrel {

namespace {

namespace ip = boost::asio::ip;

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The address's bytes: 4 for IPv4 and IPv4-mapped IPv6, else 16. False when it is no address.
bool AddressBytes(const std::string& text, std::vector<unsigned char>& bytes) {
  boost::system::error_code ec;
  ip::address address = ip::make_address(text, ec);
  if (ec) return false;
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = ip::make_address_v4(ip::v4_mapped, address.to_v6());
  }
  if (address.is_v4()) {
    const auto b = address.to_v4().to_bytes();
    bytes.assign(b.begin(), b.end());
  } else {
    const auto b = address.to_v6().to_bytes();  // the zone is not part of the bytes
    bytes.assign(b.begin(), b.end());
  }
  return true;
}

bool SamePrefix(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b, unsigned prefix) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size() && prefix > 0; ++i) {
    // Uses up the prefix byte by byte: /12 compares the first byte under 0xFF and the second under
    // 0xF0, then stops. A prefix of 0 skips the loop and matches the whole family.
    const unsigned bits = prefix >= 8 ? 8 : prefix;
    const unsigned char mask = static_cast<unsigned char>(0xFF << (8 - bits));
    if ((a[i] & mask) != (b[i] & mask)) return false;
    prefix -= bits;
  }
  return true;
}

std::string WithoutTrailingSlash(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

std::vector<std::string> SplitList(const std::string& list) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    const std::string item = Trim(list.substr(start, comma - start));
    if (!item.empty()) items.push_back(item);
    // After the last item this is size + 1, which ends the loop; a trailing comma gives one more,
    // empty item, which is dropped.
    start = comma + 1;
  }
  return items;
}

TClientRules TClientRules::Parse(const std::string& list) {
  TClientRules rules;
  for (const std::string& entry : SplitList(list)) {
    TRange range;
    const size_t slash = entry.find('/');
    if (!AddressBytes(Trim(entry.substr(0, slash)), range.Bytes)) {
      throw std::invalid_argument("'" + entry + "' is no IPv4 or IPv6 address or range");
    }
    range.Prefix = static_cast<unsigned>(range.Bytes.size() * 8);
    if (slash != std::string::npos) {
      const std::string bits = Trim(entry.substr(slash + 1));
      const bool digits = !bits.empty() && bits.size() <= 3 && bits.find_first_not_of("0123456789") == std::string::npos;
      if (!digits || std::stoul(bits) > range.Prefix) {
        throw std::invalid_argument("'" + entry + "' has no prefix length 0-" + std::to_string(range.Prefix));
      }
      range.Prefix = static_cast<unsigned>(std::stoul(bits));
    }
    rules.FRanges.push_back(std::move(range));
  }
  return rules;
}

bool TClientRules::Allows(const std::string& address) const {
  // Comes before the address is parsed: with no ranges even unreadable text is allowed, with
  // ranges it is refused.
  if (FRanges.empty()) return true;
  std::vector<unsigned char> bytes;
  if (!AddressBytes(address, bytes)) return false;
  for (const TRange& range : FRanges) {
    if (SamePrefix(bytes, range.Bytes, range.Prefix)) return true;
  }
  return false;
}

bool IsIpAddress(const std::string& text) {
  boost::system::error_code ec;
  ip::make_address(text, ec);
  return !ec;
}

std::string OriginListProblem(const std::string& list) {
  for (const std::string& entry : SplitList(list)) {
    const std::string lower = AsciiLower(WithoutTrailingSlash(entry));
    const size_t scheme = lower.rfind("http://", 0) == 0 ? 7 : lower.rfind("https://", 0) == 0 ? 8 : 0;
    if (scheme == 0 || lower.size() == scheme || lower.find_first_of("/?#@ ", scheme) != std::string::npos) {
      return "'" + entry + "' is no http://host[:port] or https://host[:port]";
    }
  }
  return "";
}

bool NamesThisMachine(const std::string& host) {
  std::string name = AsciiLower(Trim(host));
  if (!name.empty() && name.front() == '[') {  // [IPv6]:port
    const size_t close = name.find(']');
    if (close == std::string::npos) return false;
    name = name.substr(1, close - 1);
  } else if (std::count(name.begin(), name.end(), ':') == 1) {
    // Exactly one colon means host:port; a bare IPv6 address such as fe80::1 has more and stays
    // whole.
    name.resize(name.find(':'));
  }
  if (name.empty()) return false;
  if (IsIpAddress(name) || name == "localhost") return true;
  boost::system::error_code ec;
  const std::string machine = AsciiLower(ip::host_name(ec));
  return !ec && name == machine;
}

bool OriginAllowed(const std::string& origin, const std::string& host, const std::vector<std::string>& allowed) {
  if (origin.empty()) return true;
  const std::string asked = AsciiLower(WithoutTrailingSlash(Trim(origin)));
  // The API's own page, reached by an address, "localhost" or this machine's name: a page of a
  // domain that merely resolves here (a rebinding attack) names a Host of its own and is refused.
  if (!host.empty() && asked == "http://" + AsciiLower(Trim(host)) && NamesThisMachine(host)) return true;
  for (const std::string& entry : allowed) {
    if (asked == AsciiLower(WithoutTrailingSlash(entry))) return true;
  }
  return false;
}

}  // namespace vestrel
