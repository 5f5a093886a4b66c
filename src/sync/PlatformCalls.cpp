#include "sync/PlatformCalls.h"

#include <atomic>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>

#include "sync/PlatformClient.h"

namespace vestrel {

struct TPlatformCallScope::TCall {
  std::function<void()> Cancel;
  std::atomic<bool> Cancelled{false};
};

namespace {

using TInFlight = TPlatformCallScope::TCall;

struct TCallRegistry {
  std::mutex Lock;
  std::condition_variable Ended;  // a call left the registry
  bool Refusing = false;
  std::set<TInFlight*> Calls;
  // While a stop's grace runs: when the calls still in flight are cancelled.
  std::optional<std::chrono::steady_clock::time_point> GraceEnds;
  uint64_t Generation = 0;  // one per run between resumes: a stop's late steps leave a new run alone
  bool CutShort = false;    // a stop has cancelled calls: answers made now are not the platform's
};

TCallRegistry& Registry() {
  static TCallRegistry* registry = new TCallRegistry;  // used by calls until the process ends
  return *registry;
}

void Cancel(TInFlight& call) {
  call.Cancelled = true;
  call.Cancel();
}

}  // namespace

const char kCallCancelled[] = "The platform call was cancelled: the program is stopping.";

namespace {

// Ends every call in flight and refuses new ones; the registry's lock is held.
void CancelAllLocked(TCallRegistry& registry) {
  registry.Refusing = true;
  registry.CutShort = true;
  for (TInFlight* call : registry.Calls) Cancel(*call);
}

}  // namespace

void CancelPlatformCalls() {
  TCallRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  CancelAllLocked(registry);
}

uint64_t BeginPlatformStop(std::chrono::milliseconds grace) {
  TCallRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  registry.Refusing = true;
  // Two callers of one stop (the stop request and the listener's) share the earlier end.
  const auto ends = std::chrono::steady_clock::now() + grace;
  if (!registry.GraceEnds || ends < *registry.GraceEnds) registry.GraceEnds = ends;
  return registry.Generation;
}

bool AwaitPlatformCalls(uint64_t stop) {
  TCallRegistry& registry = Registry();
  std::unique_lock<std::mutex> guard(registry.Lock);
  if (registry.Generation != stop || !registry.GraceEnds) return true;  // that stop is over
  const auto ends = *registry.GraceEnds;
  // A call being answered is worth the wait: cut now, its rows would be taken by the platform and
  // never marked, and go again after the restart.
  return registry.Ended.wait_until(guard, ends,
                                   [&] { return registry.Calls.empty() || registry.Generation != stop; });
}

void FinishPlatformCalls(uint64_t stop) {
  if (AwaitPlatformCalls(stop)) return;
  TCallRegistry& registry = Registry();
  std::unique_lock<std::mutex> guard(registry.Lock);
  if (registry.Generation != stop) return;  // resumed meanwhile: the calls now are a new run's
  CancelAllLocked(registry);
  // Cancelled calls end at once (their sockets are closed); the bound only keeps a stop bounded.
  registry.Ended.wait_for(guard, std::chrono::seconds(1), [&] { return registry.Calls.empty(); });
}

bool PlatformCallsCutShort() {
  TCallRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  return registry.CutShort;
}

bool PlatformCallsRefused() {
  TCallRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  return registry.Refusing;
}

void ResumePlatformCalls() {
  TCallRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  registry.Refusing = false;
  registry.CutShort = false;
  registry.GraceEnds.reset();
  ++registry.Generation;
  registry.Ended.notify_all();
}

TPlatformCallScope::TPlatformCallScope(std::function<void()> cancel) : FCall(std::make_unique<TCall>()) {
  FCall->Cancel = std::move(cancel);
  TCallRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  if (registry.Refusing) throw ECallCancelled(kCallCancelled);
  registry.Calls.insert(FCall.get());
}

TPlatformCallScope::~TPlatformCallScope() {
  TCallRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  registry.Calls.erase(FCall.get());
  registry.Ended.notify_all();
}

void TPlatformCallScope::Check() const {
  if (FCall->Cancelled) throw ECallCancelled(kCallCancelled);
}

}  // namespace vestrel
