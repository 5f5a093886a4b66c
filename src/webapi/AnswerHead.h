// The status line and headers of an answer as they go on the wire, written straight into one
// buffer: an answer of the API is this head and its body in one system call.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "webapi/HttpTypes.h"

namespace vestrel {

// "HTTP/1.1 <status> <reason>", the answer's headers in their order, "Server" and "Date" (the HTTP
// date of now) where the answer has none, "Content-Length: <bodyLength>" unless bodyLength is empty, and
// "Connection: close" unless keepAlive; then the empty line. The answer's own "Content-Length" and
// "Connection", if it has them, are left out: how long the body is and whether the connection
// stays are the listener's to say.
std::string AnswerHead(const THttpResponse& response, const std::optional<uint64_t>& bodyLength, bool keepAlive,
                       std::time_t now);

}  // namespace vestrel
