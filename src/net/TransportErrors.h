// What ends an outgoing HTTP call (the platform's, a robot's) without an answer the caller can use,
// as the callers tell them apart: the transport's failures (a stop's cancel among them) and, for
// the platform, an answer of the wrong shape.
#pragma once

#include <string>

#include "errors/NamedError.h"

namespace vestrel {

// What ended a platform call before its answer.
enum class TTransportFailure {
  Socket,     // the socket's error: refused, reset, unreachable, host not found (SocketError() says which)
  TimedOut,   // no connection or no answer within the call's limits
  Closed,     // the platform closed the connection before its answer was whole
  Protocol,   // an answer that is no HTTP
  Tls,        // the server's certificate was refused, or no TLS session could be agreed
  Proxy,      // the proxy could not be reached, or refused to carry the call (407, 403, 502)
  Cancelled,  // the program's stop (ECallCancelled)
};

// A request that did not get an answer. Its kind and, for a socket failure, the Windows socket error
// number (the same on every system: 10061 refused, 10060 timed out, 10054 reset, 11001 host not
// found) are what callers read; what() is the log's text ("Socket Error # 10061 ..."), which never
// holds the request's URL or query.
class ETransportError : public ENamedError {
 public:
  ETransportError(TTransportFailure kind, const std::string& message, int socketError = 0)
      : ENamedError(message), FKind(kind), FSocketError(socketError) {}
  const char* ClassName() const noexcept override { return "ETransportError"; }
  TTransportFailure Kind() const noexcept { return FKind; }
  // The Windows socket error number of a socket failure; 0 for the other kinds.
  int SocketError() const noexcept { return FSocketError; }

 private:
  TTransportFailure FKind;
  int FSocketError;
};

// A call ended by the program's stop before its answer came; says nothing about the platform or
// the token.
class ECallCancelled : public ETransportError {
 public:
  explicit ECallCancelled(const std::string& message) : ETransportError(TTransportFailure::Cancelled, message) {}
};

// An answer that an operation cannot use: JSON that is no object, a missing member.
class EPlatformError : public ENamedError {
 public:
  using ENamedError::ENamedError;
  const char* ClassName() const noexcept override { return "EPlatformError"; }
};

}  // namespace vestrel
