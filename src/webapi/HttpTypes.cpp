#include "webapi/HttpTypes.h"

namespace vestrel {

std::string THttpRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : Headers) {
    if (SameText(key, name)) return value;
  }
  return "";
}

void THttpResponse::SetHeader(const std::string& name, const std::string& value) {
  for (auto& [key, held] : Headers) {
    if (SameText(key, name)) {
      held = value;
      return;
    }
  }
  Headers.emplace_back(name, value);
}

std::string THttpResponse::Header(std::string_view name) const {
  for (const auto& [key, value] : Headers) {
    if (SameText(key, name)) return value;
  }
  return "";
}

std::string ReasonText(int status) {
  switch (status) {
    case 200: return "OK";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 413: return "Request Entity Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    default: return "Unknown";
  }
}

}  // namespace vestrel
