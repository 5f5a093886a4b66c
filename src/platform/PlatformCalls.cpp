#include "platform/PlatformCalls.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "net/TransportErrors.h"

namespace vestrel {

const char kCallCancelled[] = "The platform call was cancelled: the program is stopping.";

struct TPlatformCallScope::TCall {
  std::function<void()> Cancel;
  std::atomic<bool> Cancelled{false};
};

struct TPlatformCalls::TRegistry {
  std::mutex Lock;
  std::condition_variable Ended;  // a call left the registry
  bool Refusing = false;
  std::set<TPlatformCallScope::TCall*> Calls;
  // While a stop's grace runs: when the calls still in flight are cancelled.
  std::optional<std::chrono::steady_clock::time_point> GraceEnds;
  uint64_t Generation = 0;  // one per run between resumes: a stop's late steps leave a new run alone
  bool CutShort = false;    // a stop has cancelled calls: answers made now are not the platform's
};

namespace {

// Ends every call in flight and refuses new ones; the registry's lock is held.
void CancelAllLocked(TPlatformCalls::TRegistry& registry) {
  registry.Refusing = true;
  registry.CutShort = true;
  for (TPlatformCallScope::TCall* call : registry.Calls) {
    call->Cancelled = true;
    call->Cancel();
  }
}

}  // namespace

TPlatformCalls::TPlatformCalls() : FRegistry(std::make_shared<TRegistry>()) {}

void TPlatformCalls::Cancel() {
  std::lock_guard<std::mutex> guard(FRegistry->Lock);
  CancelAllLocked(*FRegistry);
}

uint64_t TPlatformCalls::BeginStop(std::chrono::milliseconds grace) {
  TRegistry& registry = *FRegistry;
  std::lock_guard<std::mutex> guard(registry.Lock);
  registry.Refusing = true;
  // Two callers of one stop (the stop request and the listener's) share the earlier end.
  const auto ends = std::chrono::steady_clock::now() + grace;
  if (!registry.GraceEnds || ends < *registry.GraceEnds) registry.GraceEnds = ends;
  return registry.Generation;
}

bool TPlatformCalls::AwaitStop(uint64_t stop) const {
  TRegistry& registry = *FRegistry;
  std::unique_lock<std::mutex> guard(registry.Lock);
  if (registry.Generation != stop || !registry.GraceEnds) return true;  // that stop is over
  const auto ends = *registry.GraceEnds;
  // A call being answered is worth the wait: cut now, its rows would be taken by the platform and
  // never marked, and go again after the restart.
  return registry.Ended.wait_until(guard, ends,
                                   [&] { return registry.Calls.empty() || registry.Generation != stop; });
}

void TPlatformCalls::FinishStop(uint64_t stop) {
  if (AwaitStop(stop)) return;
  TRegistry& registry = *FRegistry;
  std::unique_lock<std::mutex> guard(registry.Lock);
  if (registry.Generation != stop) return;  // resumed meanwhile: the calls now are a new run's
  CancelAllLocked(registry);
  // Cancelled calls end at once (their sockets are closed); the bound only keeps a stop bounded.
  registry.Ended.wait_for(guard, std::chrono::seconds(1), [&] { return registry.Calls.empty(); });
}

bool TPlatformCalls::CutShort() const {
  std::lock_guard<std::mutex> guard(FRegistry->Lock);
  return FRegistry->CutShort;
}

bool TPlatformCalls::Refused() const {
  std::lock_guard<std::mutex> guard(FRegistry->Lock);
  return FRegistry->Refusing;
}

void TPlatformCalls::Resume() {
  TRegistry& registry = *FRegistry;
  std::lock_guard<std::mutex> guard(registry.Lock);
  registry.Refusing = false;
  registry.CutShort = false;
  registry.GraceEnds.reset();
  ++registry.Generation;
  registry.Ended.notify_all();
}

TPlatformCallScope::TPlatformCallScope(const TPlatformCalls& calls, std::function<void()> cancel)
    : FRegistry(calls.FRegistry), FCall(std::make_unique<TCall>()) {
  FCall->Cancel = std::move(cancel);
  std::lock_guard<std::mutex> guard(FRegistry->Lock);
  if (FRegistry->Refusing) throw ECallCancelled(kCallCancelled);
  FRegistry->Calls.insert(FCall.get());
}

TPlatformCallScope::~TPlatformCallScope() {
  std::lock_guard<std::mutex> guard(FRegistry->Lock);
  FRegistry->Calls.erase(FCall.get());
  FRegistry->Ended.notify_all();
}

void TPlatformCallScope::Check() const {
  if (FCall->Cancelled) throw ECallCancelled(kCallCancelled);
}

}  // namespace vestrel
