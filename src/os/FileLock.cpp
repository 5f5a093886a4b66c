#include "os/FileLock.h"

#include <thread>

namespace vestrel {

std::unique_ptr<TFileLock> TFileLock::Take(const std::filesystem::path& path, std::chrono::milliseconds wait,
                                           const std::function<bool()>& giveUp) {
  std::unique_ptr<TFileLock> lock = Open(path);
  const auto end = std::chrono::steady_clock::now() + wait;
  while (!lock->TryLock()) {
    if (std::chrono::steady_clock::now() >= end || (giveUp && giveUp())) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return lock;
}

}  // namespace vestrel
