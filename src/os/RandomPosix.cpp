/*
 * Fills the buffer from getrandom, asking again until nothing is left to fill.
 */
#include "os/Random.h"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

namespace vestrel {

void FillRandomBytes(void* buffer, std::size_t size) {
  auto* out = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  // A call can return fewer bytes than asked or be interrupted by a signal; size 0 makes no call.
  while (done < size) {
    const ssize_t n = ::getrandom(out + done, size - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("The system's random source failed: " + std::generic_category().message(errno));
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace vestrel
