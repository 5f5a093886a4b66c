/*
 * Runs queued tasks and due timers one at a time on the thread that calls Run. FLock guards the
 * queue, the timer list and the timers' fields, and is released while a task or tick handler runs,
 * so these may call back into the loop or its timers. Every change that could matter to a sleeping
 * loop wakes it, and Run then looks at everything afresh. Queued tasks go before due timers.
 */
#include "scheduler/EventLoop.h"

#include <exception>
#include <future>

#include "os/Clock.h"

namespace vestrel {

TTimer::TTimer(TEventLoop& loop) : FLoop(loop) {
  std::lock_guard guard(FLoop.FLock);
  FLoop.FTimers.push_back(this);
}

TTimer::~TTimer() {
  std::lock_guard guard(FLoop.FLock);
  FLoop.FTimers.remove(this);
}

void TTimer::SetInterval(std::chrono::milliseconds interval) {
  std::lock_guard guard(FLoop.FLock);
  // Setting the same value again leaves the countdown alone, so a handler may set its interval at
  // every tick.
  if (interval == FInterval) return;
  FInterval = interval;
  if (FEnabled) FDue = FLoop.FClock.Steady() + FInterval;
  FLoop.FWait->Wake();
}

std::chrono::milliseconds TTimer::Interval() const {
  std::lock_guard guard(FLoop.FLock);
  return FInterval;
}

void TTimer::SetEnabled(bool enabled) {
  std::lock_guard guard(FLoop.FLock);
  if (enabled == FEnabled) return;
  FEnabled = enabled;
  if (FEnabled) FDue = FLoop.FClock.Steady() + FInterval;
  FLoop.FWait->Wake();
}

bool TTimer::Enabled() const {
  std::lock_guard guard(FLoop.FLock);
  return FEnabled;
}

bool TEventLoop::Running() const {
  std::lock_guard guard(FLock);
  return FRunning;
}

void TEventLoop::Quit() {
  std::lock_guard guard(FLock);
  FQuit = true;
  FWait->Wake();
}

void TEventLoop::Post(std::function<void()> task) {
  std::lock_guard guard(FLock);
  FTasks.push_back(std::move(task));
  FWait->Wake();
}

void TEventLoop::Invoke(const std::function<void()>& task) {
  // Declared outside the lock's scope: waiting with FLock held would keep Run from ever taking the
  // task.
  std::future<void> result;
  {
    std::lock_guard guard(FLock);
    if (!FRunning || FQuit) throw ELoopStopped();
    if (std::this_thread::get_id() != FThread) {
      auto done = std::make_shared<std::promise<void>>();
      result = done->get_future();
      FTasks.push_back([task, done] {
        try {
          task();
          done->set_value();
        } catch (...) {
          done->set_exception(std::current_exception());
        }
      });
      FWait->Wake();
    }
  }
  if (!result.valid()) {
    task();  // already on the loop's thread
    return;
  }
  try {
    result.get();
  } catch (const std::future_error&) {
    throw ELoopStopped();  // the loop ended before running it
  }
}

void TEventLoop::Run() {
  std::unique_lock guard(FLock);
  FRunning = true;
  FQuit = false;
  FThread = std::this_thread::get_id();
  while (!FQuit) {
    if (!FTasks.empty()) {
      auto task = std::move(FTasks.front());
      FTasks.pop_front();
      guard.unlock();
      task();
      guard.lock();
      continue;
    }
    const auto now = FClock.Steady();
    // Of several due timers the one longest overdue ticks first; the others get their turn on
    // later passes, after any tasks queued meanwhile.
    TTimer* due = nullptr;
    auto next = std::chrono::steady_clock::time_point::max();
    for (TTimer* timer : FTimers) {
      if (!timer->FEnabled) continue;
      if (timer->FDue <= now && (!due || timer->FDue < due->FDue)) due = timer;
      next = std::min(next, timer->FDue);
    }
    if (due) {
      // Counted from now, so missed ticks are not made up: with a 1000 ms interval, a tick due at
      // 5000 but seen at 7300 runs once and is next due at 8300.
      due->FDue = now + due->FInterval;
      // A copy, as the handler may replace OnTimer or destroy its timer while running.
      auto onTimer = due->OnTimer;
      guard.unlock();
      if (onTimer) onTimer();
      guard.lock();
      continue;
    }
    if (next == std::chrono::steady_clock::time_point::max()) {
      FWait->Wait(guard, std::nullopt);
    } else {
      // Timers count on the program's clock (a test moves it and posts a task to wake the loop);
      // the wait itself is real time.
      FWait->Wait(guard, next - now);
    }
  }
  FRunning = false;
  // Tasks nobody will run: their waiters learn the loop stopped (the broken promise).
  FTasks.clear();
}

}  // namespace vestrel
