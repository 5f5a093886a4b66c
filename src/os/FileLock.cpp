#include "os/FileLock.h"

#include <thread>

namespace vestrel {

std::unique_ptr<TFileLock> TFileLock::Take(const std::filesystem::path& path, std::chrono::milliseconds wait,
                                           const std::function<bool()>& giveUp) {
  std::unique_ptr<TFileLock> lock = Open(path);
  const auto end = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (lock->TryLock()) {
      // Held: but if the file was deleted (or replaced) meanwhile, whoever opens the path now gets
      // another file and another lock; take the lock of the file the path names.
      if (lock->Names(path)) return lock;
      lock = Open(path);
    }
    if (std::chrono::steady_clock::now() >= end || (giveUp && giveUp())) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace vestrel
