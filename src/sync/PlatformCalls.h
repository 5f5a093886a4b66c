// The platform calls in flight, so a stop can end them. One registry for the process: a stop of
// the program ends the calls of every platform session, whichever thread made them, and a transport
// registers each call it makes for the call's lifetime.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace vestrel {

// Ends every platform call that is in flight (each throws ECallCancelled with
// kCallCancelled, so nothing is marked) and refuses new ones until ResumePlatformCalls. A stop
// calls it, so no request keeps the process waiting for a slow platform.
void CancelPlatformCalls();
void ResumePlatformCalls();

// How long a stop lets the platform calls in flight be answered (and their rows marked) before
// it cancels them: within the 5 s a stop may take and the service control manager's wait hint.
inline constexpr std::chrono::milliseconds kStopGrace{3000};

// A stop of the platform calls, in steps. BeginPlatformStop refuses new calls at once (until
// ResumePlatformCalls) and sets when the grace of the calls in flight ends (a second caller of
// the same stop shares the first one's end); it returns the stop's id. AwaitPlatformCalls waits
// until none is in flight or the grace has ended, and returns whether none is. FinishPlatformCalls
// awaits them, then cancels the rest as CancelPlatformCalls does, and returns once none is in
// flight (or a second after the cancel). A step of a stop that was resumed meanwhile does nothing.
uint64_t BeginPlatformStop(std::chrono::milliseconds grace = kStopGrace);
bool AwaitPlatformCalls(uint64_t stop);
void FinishPlatformCalls(uint64_t stop);

// Whether a stop has cancelled calls in flight (until ResumePlatformCalls): an answer made now
// may stand for a call cut short, not for what the platform said.
bool PlatformCallsCutShort();

// Whether new platform calls are refused (a stop has begun): waits of our own (a push's turn) end.
bool PlatformCallsRefused();

// The error text of a cancelled call.
extern const char kCallCancelled[];

// Registers a platform call for its lifetime: cancel ends it (on any thread; the call then fails).
// A call started while calls are refused throws ECallCancelled at once.
class TPlatformCallScope {
 public:
  explicit TPlatformCallScope(std::function<void()> cancel);
  ~TPlatformCallScope();
  TPlatformCallScope(const TPlatformCallScope&) = delete;
  TPlatformCallScope& operator=(const TPlatformCallScope&) = delete;
  // Throws ECallCancelled when the call was cancelled while it ran.
  void Check() const;

  struct TCall;  // the call as the registry holds it

 private:
  std::unique_ptr<TCall> FCall;
};

}  // namespace vestrel
