// Request parameters: the first bytes choose the content type, the rest is split into body, query
// and cookies.
#include <cstddef>
#include <cstdint>
#include <string>

#include "webapi/WebContext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vestrel;
  if (size < 1) return 0;
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t a = input.size() / 3;
  const size_t b = 2 * input.size() / 3;
  THttpRequest request;
  request.Method = "POST";
  request.Target = "/SynOnLine?" + input.substr(a, b - a);
  request.Body = input.substr(0, a);
  request.Headers.emplace_back("Cookie", input.substr(b));
  switch (data[0] % 3) {
    case 0:
      request.Headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
      break;
    case 1:
      request.Headers.emplace_back("Content-Type", "multipart/form-data; boundary=b");
      break;
    default:
      request.Headers.emplace_back("Content-Type", "multipart/form-data; boundary=\"" + input.substr(0, 8) + "\"");
      break;
  }
  THttpResponse response;
  TWebContext context(request, response);
  for (const char* name : {"loginId", "passWord", "startDate", "endDate", "x"}) {
    const std::string value = context.Param(name);
    // Parameters reach the JSON writer and the log: they must be valid UTF-8.
    if (LenientUtf8(value) != value) __builtin_trap();
  }
  return 0;
}
