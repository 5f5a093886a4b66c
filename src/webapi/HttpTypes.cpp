#include "webapi/HttpTypes.h"

#include <cstdio>

#include "BuildSettings.h"
#include "os/CalendarTime.h"

namespace vestrel {

std::string THttpRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : Headers) {
    if (SameText(key, name)) return value;
  }
  return "";
}

void THttpResponse::SetHeader(std::string_view name, std::string_view value) {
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
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 413: return "Request Entity Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Unknown";
  }
}

const std::string& ServerSignature() {
  static const std::string* signature = new std::string(std::string("VestrelAutoService/") + VESTREL_VERSION);
  return *signature;  // never destroyed: answers may still be written while the program exits
}

const std::string& HttpDate(std::time_t t) {
  // Every answer carries one: a connection's thread formats a busy second once.
  thread_local std::time_t formattedSecond = -1;
  thread_local std::string formatted;
  if (t == formattedSecond) return formatted;
  const std::tm tm = UtcCalendar(t);
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday % 7], tm.tm_mday,
                months[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  formatted = text;
  formattedSecond = t;
  return formatted;
}

std::string OriginForm(const std::string& target) {
  const size_t scheme = target.find("://");
  if (target.empty() || target[0] == '/' || scheme == std::string::npos) return target;
  const std::string name = AsciiLower(target.substr(0, scheme));
  if (name != "http" && name != "https") return target;
  const size_t path = target.find_first_of("/?", scheme + 3);
  if (path == std::string::npos) return "/";
  std::string origin;
  if (target[path] != '/') origin.push_back('/');  // appended: mingw's g++ 12 misreads "/" + text
  origin.append(target, path, std::string::npos);
  return origin;
}

}  // namespace vestrel
