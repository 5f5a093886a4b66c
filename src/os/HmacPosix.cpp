/*
 * Gets the digest from OpenSSL's one-shot HMAC call, which returns null on failure.
 */
#include "os/Hmac.h"

#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace vestrel {

std::string HmacSha256(std::string_view key, std::string_view message) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
            message.size(), out, &size)) {
    throw std::runtime_error("HMAC-SHA256 failed");
  }
  // SHA-256 fills 32 bytes, so size leaves out the rest of the larger buffer.
  return std::string(reinterpret_cast<const char*>(out), size);
}

}  // namespace vestrel
