#include "webapi/AnswerHead.h"

#include "os/AsciiText.h"

namespace vestrel {
namespace {

void AppendField(std::string& head, std::string_view name, std::string_view value) {
  head.append(name);
  head.append(": ");
  head.append(value);
  head.append("\r\n");
}

bool Has(const THeaders& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (SameText(key, name)) return true;
  }
  return false;
}

}  // namespace

std::string AnswerHead(const THttpResponse& response, const std::optional<uint64_t>& bodyLength, bool keepAlive,
                       const std::string& date) {
  std::string head;
  head.reserve(256);
  head.append("HTTP/1.1 ");
  head.append(std::to_string(response.Status));
  head.push_back(' ');
  head.append(ReasonText(response.Status));
  head.append("\r\n");
  for (const auto& [name, value] : response.Headers) {
    if (SameText(name, "Content-Length") || SameText(name, "Connection")) continue;
    AppendField(head, name, value);
  }
  if (!Has(response.Headers, "Server")) AppendField(head, "Server", ServerSignature());
  if (!Has(response.Headers, "Date")) AppendField(head, "Date", date);
  if (bodyLength) AppendField(head, "Content-Length", std::to_string(*bodyLength));
  if (!keepAlive) AppendField(head, "Connection", "close");
  head.append("\r\n");
  return head;
}

}  // namespace vestrel
