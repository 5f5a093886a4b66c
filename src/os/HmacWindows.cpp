/*
 * Computes the digest through CNG in a fixed order: open the provider, create the keyed hash, feed
 * the message, finish, and release both handles before a failure is thrown.
 */
#include "os/Hmac.h"

#include <stdexcept>

#include <windows.h>
#include <bcrypt.h>

namespace vestrel {

std::string HmacSha256(std::string_view key, std::string_view message) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG) < 0) {
    throw std::runtime_error("HMAC-SHA256 is not available");
  }
  BCRYPT_HASH_HANDLE hash = nullptr;
  std::string out(32, '\0');
  // An NTSTATUS below zero is a failure; the first one skips the remaining steps.
  const bool ok =
      BCryptCreateHash(algorithm, &hash, nullptr, 0, reinterpret_cast<PUCHAR>(const_cast<char*>(key.data())),
                       static_cast<ULONG>(key.size()), 0) >= 0 &&
      BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(message.data())), static_cast<ULONG>(message.size()), 0) >= 0 &&
      BCryptFinishHash(hash, reinterpret_cast<PUCHAR>(out.data()), static_cast<ULONG>(out.size()), 0) >= 0;
  // Still null when the hash could not be created.
  if (hash) BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(algorithm, 0);
  if (!ok) throw std::runtime_error("HMAC-SHA256 failed");
  return out;
}

}  // namespace vestrel
