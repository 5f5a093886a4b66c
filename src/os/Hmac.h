// HMAC-SHA256 from the system's own crypto (OpenSSL on Linux, CNG on Windows), for the robots'
// signatures: nothing of it is written by hand.
#pragma once

#include <string>
#include <string_view>

namespace vestrel {

// The 32 bytes of HMAC-SHA256 of message under key. Throws std::runtime_error when the system's
// crypto fails.
std::string HmacSha256(std::string_view key, std::string_view message);

}  // namespace vestrel
