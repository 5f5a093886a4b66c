// How the event loop's thread sleeps and is woken, one implementation per system: a condition
// variable on Linux; on Windows a wait that also dispatches the thread's window messages, so a
// service thread or a window's thread keeps pumping while its timers tick.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

namespace vestrel {

class TLoopWait {
 public:
  virtual ~TLoopWait() = default;

  // Sleeps until Wake is called or `limit` has passed (none: no limit). `lock` (the loop's) is
  // held on entry and on return, and released while sleeping. A Wake since the last Wait makes it
  // return at once.
  virtual void Wait(std::unique_lock<std::mutex>& lock, std::optional<std::chrono::steady_clock::duration> limit) = 0;

  // Wakes the sleeping loop; from any thread.
  virtual void Wake() = 0;
};

// This system's wait.
std::unique_ptr<TLoopWait> MakeSystemLoopWait();

}  // namespace vestrel
