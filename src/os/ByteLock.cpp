/*
 * Polls the platform's TryLock every 20 ms until it succeeds or the waiting ends.
 */
#include "os/ByteLock.h"

#include <thread>

namespace vestrel {

std::unique_ptr<TByteLock> TByteLock::Take(const std::filesystem::path& path, uint64_t offset,
                                           std::chrono::milliseconds wait, const std::function<bool()>& giveUp) {
  std::unique_ptr<TByteLock> lock = Open(path, offset);
  const auto end = std::chrono::steady_clock::now() + wait;
  while (!lock->TryLock()) {
    // Checked after a failed try, so even a zero wait makes one attempt.
    if (std::chrono::steady_clock::now() >= end || (giveUp && giveUp())) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return lock;
}

}  // namespace vestrel
