#include "platform/PlatformClient.h"

#include "log/Logger.h"

#include "errors/ConvertError.h"
#include "os/CodePage.h"
#include "os/Utf8.h"

namespace vestrel {

const char kPlatformUnreachableText[] = "!连接Vestrel评价系统网络失败，请查看Vestrel评价系统是否正常或者联系Vestrel评价系统技术支持";
const char kNoInternetText[] = "!网络连接失败，请检查Internet连接";

std::string EncodeQueryValue(std::string_view utf8) {
  static const char hex[] = "0123456789ABCDEF";
  static const std::string_view reserved = "*<>#%\"{}|\\^[]`&=+";
  std::string out;
  // One byte grows to three at most, so the loop does not reallocate.
  out.reserve(utf8.size() * 3);
  for (char ch : utf8) {
    const auto b = static_cast<unsigned char>(ch);
    // Each byte of a longer UTF-8 character is escaped by itself: é (C3 A9) becomes %C3%A9. The %
    // sign is reserved too, so text that is already escaped gets escaped again.
    if (b <= 0x20 || b >= 0x7F || reserved.find(ch) != std::string_view::npos) {
      out.push_back('%');
      out.push_back(hex[b >> 4]);
      out.push_back(hex[b & 0xF]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

std::string PlatformTarget(const TPlatformRequest& request) {
  std::string target = kPlatformServicePath + request.Operation;
  char separator = '?';
  for (const auto& [name, value] : request.Query) {
    target.push_back(separator);
    separator = '&';
    target += name;
    target.push_back('=');
    target += EncodeQueryValue(value);
  }
  return target;
}

std::optional<TJson> UnwrapAnswer(const TPlatformAnswer& answer) {
  if (answer.Status < 200 || answer.Status > 299) return std::nullopt;
  std::string text = answer.Body;
  std::erase(text, '\\');
  // Characters, not bytes: the body is UTF-8 and its first and last characters are dropped.
  std::optional<TJson> parsed;
  if (text.size() >= 2 && static_cast<unsigned char>(text.front()) < 0x80 &&
      static_cast<unsigned char>(text.back()) < 0x80 && IsPlainUtf8(text)) {
    // The platform's usual answer, a quoted text: its first and last characters are one byte each.
    if (text.size() == 2) return std::nullopt;
    parsed = ParseJson(std::string_view(text).substr(1, text.size() - 2));
  } else {
    const std::u16string units = Utf8ToUtf16(text);
    if (units.size() <= 2) return std::nullopt;
    parsed = ParseJson(Utf16ToUtf8(std::u16string_view(units).substr(1, units.size() - 2)));
  }
  if (!parsed) return std::nullopt;
  if (!parsed->IsObject()) throw EPlatformError("JSON answer is not an object");
  return parsed;
}

std::string RequiredMemberText(const TJson& object, std::string_view name) {
  const TJson* member = object.Find(name);
  if (!member) throw EPlatformError("JSON member \"" + std::string(name) + "\" not found");
  return MemberText(*member);
}

int ResultOf(const TJson& object) { return IntegerMemberOf(object, "Result"); }

int IntegerMemberOf(const TJson& object, std::string_view name) {
  const std::string text = RequiredMemberText(object, name);
  size_t i = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    i = 1;
  }
  long long value = 0;
  // An empty text or a lone sign has no digit and fails here.
  bool ok = i < text.size();
  for (; ok && i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') ok = false;
    else value = value * 10 + (text[i] - '0');
    // Stopping just past 2147483648 keeps a long run of digits from overflowing. That value itself
    // must pass, since "-2147483648" is valid; without the minus the check below refuses it.
    if (value > 2147483648LL) ok = false;
  }
  if (negative) value = -value;
  if (!ok || value > 2147483647LL) throw EConvertError("'" + text + "' is not a valid integer value");
  return static_cast<int>(value);
}

TNetworkFailure LogNetworkFailure(const std::exception& error, const std::string& otherLine) {
  const auto* transport = dynamic_cast<const ETransportError*>(&error);
  const TNetworkFailure failure = transport ? ClassifyNetworkFailure(*transport) : TNetworkFailure::Other;
  switch (failure) {
    case TNetworkFailure::Unreachable: LogError(kPlatformUnreachableText); break;
    case TNetworkFailure::NoInternet: LogError(kNoInternetText); break;
    case TNetworkFailure::Other: LogError(otherLine); break;
  }
  return failure;
}

TNetworkFailure ClassifyNetworkFailure(const ETransportError& failure) {
  // Only a socket failure carries a number to sort by; a TimedOut failure is Other, unlike socket
  // error 10060.
  if (failure.Kind() != TTransportFailure::Socket) return TNetworkFailure::Other;
  switch (failure.SocketError()) {
    case 10060:
    case 10061:
      return TNetworkFailure::Unreachable;
    case 10054:
    case 11001:
      return TNetworkFailure::NoInternet;
    default:
      return TNetworkFailure::Other;
  }
}

std::string Redacted(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    // An empty secret would match at every position and the text would grow without end.
    if (secret.empty()) continue;
    // The search goes on behind the three asterisks just written, so a secret such as "*" cannot
    // match its own replacement forever.
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
      text.replace(at, secret.size(), "***");
    }
  }
  return text;
}

}  // namespace vestrel
