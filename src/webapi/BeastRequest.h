// A request as Beast's parser read it, turned into the request handling's own form: the one place
// that maps the wire to THttpRequest (the listener, and the fuzz target that stands in for it).
#pragma once

#include <string>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "webapi/HttpTypes.h"

namespace vestrel {

// Method, target in origin form, headers in the order received, body, and the client's address.
inline THttpRequest ToHttpRequest(const boost::beast::http::request<boost::beast::http::string_body>& message,
                                  std::string clientAddress) {
  THttpRequest request;
  request.Method = std::string(message.method_string());
  request.Target = OriginForm(std::string(message.target()));
  for (const auto& field : message) {
    request.Headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  request.Body = message.body();
  request.ClientAddress = std::move(clientAddress);
  return request;
}

}  // namespace vestrel
