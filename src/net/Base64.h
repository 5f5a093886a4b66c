// Base64 (RFC 4648, with padding), for logins in headers and the robots' signatures.
#pragma once

#include <string>
#include <string_view>

namespace vestrel {

std::string Base64(std::string_view bytes);

}  // namespace vestrel
