#include <condition_variable>

#include "scheduler/LoopWait.h"

namespace vestrel {

namespace {

class TConditionWait final : public TLoopWait {
 public:
  void Wait(std::unique_lock<std::mutex>& lock, std::optional<std::chrono::steady_clock::duration> limit) override {
    if (!FWoken) {
      if (limit) {
        FWake.wait_for(lock, *limit, [this] { return FWoken; });
      } else {
        FWake.wait(lock, [this] { return FWoken; });
      }
    }
    FWoken = false;
  }

  // Callers hold the loop's lock (see TEventLoop), so FWoken needs no lock of its own.
  void Wake() override {
    FWoken = true;
    FWake.notify_all();
  }

 private:
  std::condition_variable FWake;
  bool FWoken = false;
};

}  // namespace

std::unique_ptr<TLoopWait> MakeSystemLoopWait() { return std::make_unique<TConditionWait>(); }

}  // namespace vestrel
