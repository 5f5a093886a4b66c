#include <windows.h>

#include "scheduler/LoopWait.h"

namespace vestrel {

namespace {

// An auto-reset event wakes the wait; window messages of the thread are dispatched whenever they
// arrive, so windows and the service control dispatcher stay responsive while the loop sleeps.
class TMessageWait final : public TLoopWait {
 public:
  TMessageWait() : FEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
  ~TMessageWait() override {
    if (FEvent) CloseHandle(FEvent);
  }

  void Wait(std::unique_lock<std::mutex>& lock, std::optional<std::chrono::steady_clock::duration> limit) override {
    DWORD ms = INFINITE;
    if (limit) {
      const auto count = std::chrono::ceil<std::chrono::milliseconds>(*limit).count();
      ms = count <= 0 ? 0 : count >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(count);
    }
    lock.unlock();
    MsgWaitForMultipleObjectsEx(1, &FEvent, ms, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    lock.lock();
  }

  void Wake() override { SetEvent(FEvent); }

 private:
  HANDLE FEvent;
};

}  // namespace

std::unique_ptr<TLoopWait> MakeSystemLoopWait() { return std::make_unique<TMessageWait>(); }

}  // namespace vestrel
