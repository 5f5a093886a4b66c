// The main thread's event loop: tasks posted from other threads and timers run on the thread that
// runs the loop, one at a time, as a desktop program's message loop runs its messages. Timers
// count on the steady time of the clock the loop is given, so tests can move it.
#pragma once

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "os/Clock.h"
#include "scheduler/LoopWait.h"

namespace vestrel {

class TEventLoop;

// A repeating timer on an event loop. Enabling a disabled timer starts its countdown; changing the
// interval of an enabled timer restarts it; otherwise the countdown runs on undisturbed.
class TTimer {
 public:
  explicit TTimer(TEventLoop& loop);
  ~TTimer();
  TTimer(const TTimer&) = delete;
  TTimer& operator=(const TTimer&) = delete;

  void SetInterval(std::chrono::milliseconds interval);
  std::chrono::milliseconds Interval() const;
  void SetEnabled(bool enabled);
  bool Enabled() const;

  // Runs on the loop's thread at each tick.
  std::function<void()> OnTimer;

 private:
  friend class TEventLoop;
  TEventLoop& FLoop;
  std::chrono::milliseconds FInterval{1000};
  bool FEnabled = false;
  std::chrono::steady_clock::time_point FDue;
};

// Thrown by Invoke when the loop has stopped (or stops) before running the task.
class ELoopStopped : public std::runtime_error {
 public:
  ELoopStopped() : std::runtime_error("The main event loop has stopped") {}
};

class TEventLoop {
 public:
  // A loop whose timers count on clock (kept alive by the caller).
  explicit TEventLoop(const TClock& clock) : FClock(clock) {}

  const TClock& Clock() const { return FClock; }

  // Runs tasks and timer ticks on the calling thread until Quit.
  void Run();
  // Ends Run once the task in progress has finished; safe from any thread and from a signal
  // watcher thread.
  void Quit();
  bool Running() const;

  // Queues a task for the loop's thread.
  void Post(std::function<void()> task);
  // Runs the task on the loop's thread and waits for it; its exception is thrown here. On the
  // loop's own thread it runs at once. Throws ELoopStopped when the loop is not running.
  void Invoke(const std::function<void()>& task);

 private:
  friend class TTimer;
  const TClock& FClock;
  mutable std::mutex FLock;
  std::unique_ptr<TLoopWait> FWait = MakeSystemLoopWait();  // woken under FLock
  std::list<std::function<void()>> FTasks;
  std::list<TTimer*> FTimers;
  bool FRunning = false;
  bool FQuit = false;
  std::thread::id FThread;
};

}  // namespace vestrel
