/*
 * Fills the buffer with one BCryptGenRandom call; the null algorithm handle is valid only together
 * with the system-preferred flag.
 */
#include "os/Random.h"

#include <windows.h>
#include <bcrypt.h>

#include <stdexcept>

namespace vestrel {

void FillRandomBytes(void* buffer, std::size_t size) {
  if (BCryptGenRandom(nullptr, static_cast<unsigned char*>(buffer), static_cast<ULONG>(size),
                      BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
    throw std::runtime_error("The system's random source failed");
  }
}

}  // namespace vestrel
