// The request and the answer being prepared, as a controller action sees them, with the request
// parameter lookup of the local API.
#pragma once

#include <string>

#include "os/Utf8.h"

#include "webapi/HttpTypes.h"

namespace vestrel {

class TWebContext {
 public:
  TWebContext(const THttpRequest& request, THttpResponse& response) : Request(request), Response(response) {}

  // The first non-empty value of a parameter of that name (ASCII case ignored): form fields of an
  // urlencoded or multipart body, then the query string, then cookies; "" when none. Malformed
  // percent-encoding stays as it is; invalid UTF-8 becomes U+FFFD.
  std::string Param(const std::string& name) const;

  const THttpRequest& Request;
  THttpResponse& Response;
};

}  // namespace vestrel
