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

}  // namespace

std::string AnswerHead(const THttpResponse& response, const std::optional<uint64_t>& bodyLength, bool keepAlive,
                       std::time_t now) {
  std::string head;
  head.reserve(512);
  head.append("HTTP/1.1 ");
  head.append(std::to_string(response.Status));
  head.push_back(' ');
  head.append(ReasonText(response.Status));
  head.append("\r\n");
  bool hasServer = false;
  bool hasDate = false;
  for (const auto& [name, value] : response.Headers) {
    if (SameText(name, "Content-Length") || SameText(name, "Connection")) continue;
    hasServer = hasServer || SameText(name, "Server");
    hasDate = hasDate || SameText(name, "Date");
    AppendField(head, name, value);
  }
  if (!hasServer) AppendField(head, "Server", ServerSignature());
  if (!hasDate) AppendField(head, "Date", HttpDate(now));
  if (bodyLength) AppendField(head, "Content-Length", std::to_string(*bodyLength));
  if (!keepAlive) AppendField(head, "Connection", "close");
  head.append("\r\n");
  return head;
}

}  // namespace vestrel
