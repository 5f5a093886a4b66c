// The system's TLS under the HTTP client: one file per system behind this header (OpenSSL over the
// client's own socket on Linux; the system's own TLS and certificate stores on Windows). Not for
// callers of the client.
#pragma once

#include <memory>
#include <string>

#include "net/HttpCall.h"

namespace vestrel {
class TTlsContext;  // one per client: the trust anchors and the sessions kept for resumption
}

namespace vestrel {

// The trust anchors (the system's and those of caFile, "" for none) and the sessions kept for
// resumption. Throws ETransportError (Tls) when caFile cannot be read.
std::shared_ptr<TTlsContext> MakeTlsContext(const std::string& caFile);

// Sends an https request along route (through a proxy by CONNECT), verifying the server's
// certificate for the URL's host before anything of the request goes out. Throws as
// THttpClient::Send does. A call may hold shared (the context) beyond its return.
TOutgoingAnswer SendSecure(const std::shared_ptr<TTlsContext>& shared, const TOutgoingRequest& request, const TNetRoute& route, THttpCancel& cancel,
                       const TResolveFunction& resolve);

}  // namespace vestrel
