// The platform calls in flight, so a stop can end them: a stop of the program ends the calls of
// every platform session, whichever thread made them, and a transport registers each call it makes
// for the call's lifetime. One registry per program (in its state); copies of a TPlatformCalls
// share it, so a stop's late step may outlive the program's state.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace vestrel {

// How long a stop lets the platform calls in flight be answered (and their rows marked) before
// it cancels them: within the 5 s a stop may take and the service control manager's wait hint.
inline constexpr std::chrono::milliseconds kStopGrace{3000};

// The error text of a cancelled call.
extern const char kCallCancelled[];

class TPlatformCalls {
 public:
  // A registry of its own.
  TPlatformCalls();

  // Ends every platform call that is in flight (each throws ECallCancelled with kCallCancelled,
  // so nothing is marked) and refuses new ones until Resume. A stop calls it, so no request keeps
  // the process waiting for a slow platform.
  void Cancel();
  void Resume();

  // A stop of the platform calls, in steps. BeginStop refuses new calls at once (until Resume) and
  // sets when the grace of the calls in flight ends (a second caller of the same stop shares the
  // first one's end); it returns the stop's id. AwaitStop waits until none is in flight or the
  // grace has ended, and returns whether none is. FinishStop awaits them, then cancels the rest as
  // Cancel does, and returns once none is in flight (or a second after the cancel). A step of a
  // stop that was resumed meanwhile does nothing.
  uint64_t BeginStop(std::chrono::milliseconds grace = kStopGrace);
  bool AwaitStop(uint64_t stop) const;
  void FinishStop(uint64_t stop);

  // Whether a stop has cancelled calls in flight (until Resume): an answer made now may stand for
  // a call cut short, not for what the platform said.
  bool CutShort() const;

  // Whether new platform calls are refused (a stop has begun): waits of our own (a push's turn) end.
  bool Refused() const;

  struct TRegistry;

 private:
  friend class TPlatformCallScope;
  std::shared_ptr<TRegistry> FRegistry;
};

// Registers a platform call with calls for its lifetime: cancel ends it (on any thread; the call
// then fails). A call started while calls are refused throws ECallCancelled at once.
class TPlatformCallScope {
 public:
  TPlatformCallScope(const TPlatformCalls& calls, std::function<void()> cancel);
  ~TPlatformCallScope();
  TPlatformCallScope(const TPlatformCallScope&) = delete;
  TPlatformCallScope& operator=(const TPlatformCallScope&) = delete;
  // Throws ECallCancelled when the call was cancelled while it ran.
  void Check() const;

  struct TCall;  // the call as the registry holds it

 private:
  std::shared_ptr<TPlatformCalls::TRegistry> FRegistry;
  std::unique_ptr<TCall> FCall;
};

}  // namespace vestrel
