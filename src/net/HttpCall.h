// One outgoing HTTP call as the client and its wire see it: the request, the answer with what its
// connection showed, the cancel that ends it from another thread, the settings that route it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/ProxyRoute.h"
#include "net/TransportErrors.h"
#include "net/Url.h"

namespace vestrel {

// The configuration file's "[Network]" section.
struct TNetSettings {
  std::string CaFile;  // a PEM file of trust anchors beside the system's; "" for none
  TProxySettings Proxy;
};

// Ends a call in flight from any thread. Once pulled it stays pulled: every later call made with it
// ends at once.
class THttpCancel {
 public:
  void Cancel();
  bool Cancelled() const;

  // Held by the client for the call's lifetime: cancel runs end (on the cancelling thread, at once
  // when it was already pulled), which makes the call fail. end must be safe from any thread.
  class TScope {
   public:
    TScope(THttpCancel& cancel, std::function<void()> end);
    ~TScope();
    TScope(const TScope&) = delete;
    TScope& operator=(const TScope&) = delete;

   private:
    THttpCancel& FCancel;
  };

 private:
  mutable std::mutex FLock;
  bool FCancelled = false;
  std::function<void()> FEnd;
};

struct TOutgoingRequest {
  std::string Method = "POST";
  TUrl Url;
  std::vector<std::pair<std::string, std::string>> Headers;  // besides Host, Content-Length and a proxy's login
  std::string Body;
  std::optional<std::chrono::milliseconds> ConnectTimeout;  // none: the system's limit
  std::chrono::milliseconds ReadTimeout{20000};             // for each write and read (the TLS handshake's too)
  size_t BodyLimit = 64 * 1024 * 1024;
};

// What a TLS connection showed of itself.
struct TTlsSeen {
  std::string Version;  // "TLSv1.3"
  std::string Subject;  // the server certificate's subject and issuer, as one line each
  std::string Issuer;
  int64_t NotAfter = 0;  // the certificate's end, seconds since 1970 (UTC)
  bool Resumed = false;  // an earlier session was taken up again: no full handshake
};

struct TOutgoingAnswer {
  int Status = 0;
  std::string Reason;
  std::string Body;  // the bytes as sent
  std::string ContentType;
  std::string RetryAfter;
  std::string Date;
  TNetRoute Route;
  std::optional<TTlsSeen> Tls;  // for https
};

// Looks a host name up; nullopt when the host is not found. Tests put in their own.
using TResolveFunction = std::function<std::optional<std::vector<std::string>>(const std::string& host)>;

// The error text of a call ended by its cancel.
extern const char kHttpCancelled[];

}  // namespace vestrel
