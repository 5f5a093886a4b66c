// The answer's head as clients have always received it, byte for byte.
#include "webapi/AnswerHead.h"

#include <gtest/gtest.h>

namespace vestrel {
namespace {

const std::string kDate = "Mon, 04 Jan 2027 00:10:10 GMT";
// The same instant in seconds since 1970: 20822 days of 86400 s give 1799020800, and 00:10:10 adds
// 610. The two constants must change together.
const std::time_t kNow = 1799021410;  // kDate

THttpResponse Answer(int status, THeaders headers) {
  THttpResponse response;
  response.Status = status;
  response.Headers = std::move(headers);
  return response;
}

// Each case compares the whole head as one string, so a header out of order, a doubled one or a
// missing blank line fails it. The fourth case also shows that names match in any letter case:
// "content-length: 999" gives way to the listener's 0, while "server: x" keeps its spelling and
// stops a second Server from being added.
TEST(AnswerHead, StatusLineHeadersInOrderThenLengthAndConnection) {
  const std::string server = "Server: " + ServerSignature() + "\r\n";
  struct TCase {
    const char* What;
    THttpResponse Response;
    // No value means no Content-Length line at all; 0 still writes "Content-Length: 0".
    std::optional<uint64_t> Length;
    // False adds "Connection: close"; true adds no line, since HTTP/1.1 keeps a connection open by
    // default.
    bool KeepAlive;
    std::string Expected;
  };
  const TCase cases[] = {
      {"an action's answer: its own Server and Date stay where the engine put them",
       Answer(200, {{"Content-Type", "application/json; charset=utf-8"},
                    {"Access-Control-Allow-Origin", "*"},
                    {"Server", ServerSignature()},
                    {"Date", "Sun, 03 Jan 2027 23:59:59 GMT"}}),
       33, true,
       "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nAccess-Control-Allow-Origin: *\r\n" +
           server + "Date: Sun, 03 Jan 2027 23:59:59 GMT\r\nContent-Length: 33\r\n\r\n"},
      {"a refusal: Server and Date added, the connection closed",
       Answer(503, {{"Content-Type", "text/html"}, {"Retry-After", "5"}}), 12, false,
       "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/html\r\nRetry-After: 5\r\n" + server +
           "Date: " + kDate + "\r\nContent-Length: 12\r\nConnection: close\r\n\r\n"},
      {"not modified: no length at all", Answer(304, {{"Last-Modified", kDate}}), std::nullopt, true,
       "HTTP/1.1 304 Not Modified\r\nLast-Modified: " + kDate + "\r\n" + server + "Date: " + kDate + "\r\n\r\n"},
      {"the answer's own length and connection give way to the listener's",
       Answer(200, {{"content-length", "999"}, {"Connection", "keep-alive"}, {"server", "x"}}), 0, false,
       "HTTP/1.1 200 OK\r\nserver: x\r\nDate: " + kDate + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
      {"a status without a reason of its own", Answer(418, {}), 0, true,
       "HTTP/1.1 418 Unknown\r\n" + server + "Date: " + kDate + "\r\nContent-Length: 0\r\n\r\n"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(AnswerHead(c.Response, c.Length, c.KeepAlive, kNow), c.Expected) << c.What;
  }
}

}  // namespace
}  // namespace vestrel
