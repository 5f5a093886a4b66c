/*
 * Holds the rules of the three group robots as functions without state: which robot an address
 * belongs to, how a request to it is signed and sized, and what its answer means. RobotRequest
 * builds the JSON body, shortens the text until it meets the robot's limit and signs with the time
 * it is given. JudgeRobotAnswer later turns the HTTP status and the code in the body into one
 * verdict. Sending, waiting and retrying are left to the caller, which reads the pace from
 * LimitsOf.
 */
#include "alerts/RobotRules.h"

#include <optional>
#include <stdexcept>

#include "json/JsonText.h"
#include "net/Base64.h"
#include "os/AsciiText.h"
#include "os/Hmac.h"

namespace vestrel {

namespace {

// Three bytes of UTF-8; sizeof also counts the terminating zero and gives 4.
constexpr char kEllipsis[] = "\xE2\x80\xA6";  // …

// The longest prefix of text within maxBytes that ends on a character boundary.
std::string Prefix(const std::string& text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // text[end] is the first byte cut off. While it is a continuation byte (10xxxxxx) the cut lies
  // inside a character and moves back: two three-byte characters cut at 4 bytes end at 3.
  size_t end = maxBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// A query value as a URL carries it.
std::string UrlEncoded(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // These characters stand for themselves in a URL. Base64's "+", "/" and "=" are not among them
    // and must be escaped, as a bare "+" in a query is commonly read as a space; it becomes "%2B".
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' || u == '_' || u == '.' || u == '~') {
      out.push_back(c);
    } else {
      out += {'%', kHex[u >> 4], kHex[u & 15]};
    }
  }
  return out;
}

std::string BodyFor(TRobotKind kind, const std::string& content, const std::string& secret, int64_t nowMs) {
  TJson body = TJson::Object();
  if (kind == TRobotKind::Feishu) {
    // Only Feishu carries its signature in the body; DingTalk's goes into the URL, so the secret
    // is not used for the other kinds here.
    if (!secret.empty()) {
      // Feishu's timestamp is in seconds, DingTalk's in milliseconds. The same string is signed
      // and sent, so the two cannot differ.
      const std::string timestamp = std::to_string(nowMs / 1000);
      // Feishu signs with the timestamp and secret as the key, over an empty message.
      body.Add("timestamp", TJson::String(timestamp));
      body.Add("sign", TJson::String(Base64(HmacSha256(timestamp + "\n" + secret, ""))));
    }
    body.Add("msg_type", TJson::String("text"));
    body.Add("content", TJson::Object()).Add("text", TJson::String(content));
  } else {
    body.Add("msgtype", TJson::String("text"));
    body.Add("text", TJson::Object()).Add("content", TJson::String(content));
  }
  return WriteCompactJson(body);
}

// The first name present decides, so the order of names is their priority. The code is returned as
// text, which is why the callers compare with "0" and not 0.
std::optional<std::string> CodeOf(const TJson& body, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (const TJson* code = body.Find(name)) return MemberText(*code);
  }
  return std::nullopt;
}

std::string MessageOf(const TJson& body) {
  for (const char* name : {"errmsg", "msg", "StatusMessage"}) {
    if (const TJson* message = body.Find(name)) return MemberText(*message);
  }
  return "";
}

}  // namespace

TRobotKind RobotKindOf(const TUrl& url, const std::string& setting) {
  const std::string named = AsciiLower(setting);
  if (named == "wecom") return TRobotKind::WeCom;
  if (named == "dingtalk") return TRobotKind::DingTalk;
  if (named == "feishu" || named == "lark") return TRobotKind::Feishu;
  // A misspelt setting is refused and does not fall back to the host, which would quietly pick
  // WeCom's form for a relay.
  if (!named.empty()) throw std::invalid_argument("no robot of that name (wecom, dingtalk or feishu)");
  const std::string host = AsciiLower(url.Host);
  if (host == "oapi.dingtalk.com") return TRobotKind::DingTalk;
  if (host == "open.feishu.cn" || host == "open.larksuite.com") return TRobotKind::Feishu;
  return TRobotKind::WeCom;
}

const char* RobotName(TRobotKind kind) {
  switch (kind) {
    case TRobotKind::WeCom: return "WeCom";
    case TRobotKind::DingTalk: return "DingTalk";
    case TRobotKind::Feishu: return "Feishu";
  }
  return "WeCom";
}

TRobotLimits LimitsOf(TRobotKind kind) {
  switch (kind) {
    case TRobotKind::WeCom: return {2048, 20, 0};
    case TRobotKind::DingTalk: return {20000, 20, 0};
    case TRobotKind::Feishu: return {20000, 100, 5};
  }
  return {2048, 20, 0};
}

// maxBytes must be at least 3, the ellipsis's own length, or room would wrap around; the calls
// from RobotRequest pass 64 or more.
std::string FittedContent(const std::string& content, size_t maxBytes) {
  if (content.size() <= maxBytes) return content;
  const size_t lineStart = content.rfind('\n');
  std::string tail;
  if (lineStart != std::string::npos) {
    const std::string last = content.substr(lineStart + 1);
    // The address line is kept only if it leaves room for the line break, the ellipsis and some
    // text; otherwise the content is cut as a whole and the address may go.
    if ((last.find("http://") != std::string::npos || last.find("https://") != std::string::npos) &&
        last.size() + 1 + sizeof kEllipsis < maxBytes) {
      tail = "\n" + last;
    }
  }
  // For 2048 bytes and a last line of 50, the tail takes 51 and the ellipsis 3, which leaves 1994
  // for the text before them.
  const size_t room = maxBytes - tail.size() - (sizeof kEllipsis - 1);
  return Prefix(tail.empty() ? content : content.substr(0, lineStart), room) + kEllipsis + tail;
}

TRobotRequest RobotRequest(TRobotKind kind, const std::string& url, const std::string& secret, const std::string& content,
                           int64_t nowMs) {
  TRobotRequest request;
  request.Url = url;
  if (kind == TRobotKind::DingTalk && !secret.empty()) {
    // DingTalk signs with the secret as the key, over the timestamp and the secret.
    const std::string timestamp = std::to_string(nowMs);
    const std::string sign = Base64(HmacSha256(secret, timestamp + "\n" + secret));
    // The address may already carry a query, as robot addresses with a token do; then the new
    // values are joined with "&".
    request.Url.push_back(url.find('?') == std::string::npos ? '?' : '&');
    request.Url.append("timestamp=").append(timestamp).append("&sign=").append(UrlEncoded(sign));
  }
  const TRobotLimits limits = LimitsOf(kind);
  if (kind == TRobotKind::WeCom) {
    // WeCom's limit is on the text itself, so one cut is enough however much the JSON escapes add.
    request.Body = BodyFor(kind, FittedContent(content, limits.MaxBytes), secret, nowMs);
    return request;
  }
  // The others count the whole body, whose escapes make it longer than the text: cut the text by
  // the share that is over until it fits.
  size_t room = content.size();
  request.Body = BodyFor(kind, content, secret, nowMs);
  while (request.Body.size() > limits.MaxBytes && room > 64) {
    // With 24000 bytes of text in a body of 25000 and a limit of 20000, room becomes 19200 - 16 =
    // 19184. The 16 makes each round smaller even when the share rounds to nothing, and the floor
    // of 64 ends the loop.
    room = std::max<size_t>(64, room * limits.MaxBytes / request.Body.size() - 16);
    request.Body = BodyFor(kind, FittedContent(content, room), secret, nowMs);
  }
  return request;
}

TRobotAnswer JudgeRobotAnswer(TRobotKind kind, int status, const std::string& body, const std::string& retryAfter) {
  TRobotAnswer answer;
  answer.Status = status;
  answer.Body = body;
  const std::optional<TJson> json = ParseJson(body);
  const std::optional<std::string> code =
      json ? CodeOf(*json, kind == TRobotKind::Feishu ? std::initializer_list<const char*>{"code", "StatusCode"}
                                                     : std::initializer_list<const char*>{"errcode"})
           : std::nullopt;
  const std::string said = json ? MessageOf(*json) : "";
  // Tested before the HTTP status, because a robot can report its own limit in the body of a 200
  // answer.
  if (status == 429 || (code && (*code == "45009" || *code == "130101" || *code == "11232"))) {
    answer.Verdict = TRobotVerdict::TooFast;
    int seconds = code && *code == "130101" ? 600 : 60;  // DingTalk blocks a robot sent too fast for 10 minutes
    // Only up to five digits are taken, so stoi cannot throw or overflow; a Retry-After given as a
    // date leaves the default. A number replaces the 600 seconds as well.
    if (!retryAfter.empty() && retryAfter.find_first_not_of("0123456789") == std::string::npos && retryAfter.size() < 6) {
      seconds = std::stoi(retryAfter);
    }
    answer.Wait = std::chrono::seconds(seconds);
    answer.Said = "too fast" + (code ? " (" + std::string(RobotName(kind)) + " " + *code + ")" : " (HTTP 429)");
    return answer;
  }
  if (status < 200 || status > 299) {
    answer.Said = "the robot answered HTTP " + std::to_string(status) + ": " + body.substr(0, 200);
    return answer;
  }
  // A 2xx answer without a known code field, or with a body that is not JSON, also counts as
  // taken.
  if (!code || *code == "0") {
    answer.Verdict = TRobotVerdict::Taken;
    return answer;
  }
  const std::string what = std::string(RobotName(kind)) + " " + *code + (said.empty() ? "" : ": " + said);
  if (*code == "310000" || *code == "19021" || *code == "19024") {
    answer.Verdict = TRobotVerdict::SignatureRefused;
    answer.Said = "signature refused: check WebhookSecret and this PC's clock (" + what + ")";
    return answer;
  }
  // The verdict is still Refused, the value TRobotAnswer starts with.
  answer.Said = "the robot refused the message (" + what + ")";
  return answer;
}

}  // namespace vestrel
