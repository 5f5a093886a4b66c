// One HTTP request and its answer as the request handling sees them, apart from the sockets.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/AsciiText.h"

namespace vestrel {

using THeaders = std::vector<std::pair<std::string, std::string>>;

struct THttpRequest {
  std::string Method;         // "POST", "GET", ...
  std::string Target;         // as sent: path and query
  THeaders Headers;           // in the order received
  std::string Body;
  std::string ClientAddress;  // "127.0.0.1", "::1", ...

  // The first header of that name (case ignored), or "".
  std::string Header(std::string_view name) const;
};

struct THttpResponse {
  int Status = 200;
  THeaders Headers;
  std::string Body;

  // Sets a header, replacing one of the same name (case ignored).
  void SetHeader(const std::string& name, const std::string& value);
  std::string Header(std::string_view name) const;
};

// "OK", "Not Found", ... for a status code.
std::string ReasonText(int status);

}  // namespace vestrel
