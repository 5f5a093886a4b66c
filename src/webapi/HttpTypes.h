// One HTTP request and its answer as the request handling sees them, apart from the sockets.
#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/AsciiText.h"
#include "os/ReadFile.h"

namespace vestrel {

using THeaders = std::vector<std::pair<std::string, std::string>>;

struct THttpRequest {
  std::string Method;         // "POST", "GET", ...
  std::string Target;         // path and query (in origin form: an absolute target loses its scheme and host)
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
  // A file sent as the body instead of Body, streamed from its open handle.
  std::shared_ptr<TReadFile> BodyFile;
  // Kept alive until the answer is written (or given up): a share of a bounded resource that the
  // answer's bytes stand for.
  std::shared_ptr<void> Hold;

  // Sets a header, replacing one of the same name (case ignored).
  void SetHeader(std::string_view name, std::string_view value);
  std::string Header(std::string_view name) const;
};

// "OK", "Not Found", ... for a status code.
std::string ReasonText(int status);

// The value of the "Server" header: this program's name and version.
const std::string& ServerSignature();

// A time as an HTTP date: "Sun, 06 Nov 1994 08:49:37 GMT". The text is the calling thread's own,
// valid until its next call.
const std::string& HttpDate(std::time_t t);

// The request target in origin form: an absolute-form target ("http://host:7020/SynOnLine?x")
// loses its scheme and authority ("/SynOnLine?x"); any other target is returned as it is.
std::string OriginForm(const std::string& target);

}  // namespace vestrel
