#include "webapi/HealthProbe.h"

#include <atomic>
#include <ctime>
#include <thread>

#include "dbutil/OdbcError.h"
#include "push/RunPush.h"

namespace vestrel {

namespace {

constexpr auto kFirstWait = std::chrono::milliseconds(800);
constexpr auto kRefreshWait = std::chrono::milliseconds(500);

// The probes' threads still running (detached: a probe may wait on a hung database for long).
// Process-wide because the process's end waits for them, whoever started them.
std::atomic<int> gProbesRunning{0};

}  // namespace

std::deque<TBacklogSample> THealthProbe::History() {
  std::lock_guard guard(FLock);
  return FHistory;
}

bool TProbeValues::NotAnswering(std::chrono::steady_clock::time_point now, std::chrono::seconds* waited) const {
  if (!ProbingSince || now - *ProbingSince <= kProbeNoAnswerAfter) return false;
  if (waited) *waited = std::chrono::duration_cast<std::chrono::seconds>(now - *ProbingSince);
  return true;
}

TProbeValues JudgedWith(TProbeValues values, const TPushActivity& activity) {
  if (!values.Valid || !values.DatabaseUp) return values;
  const std::optional<TPushActivity::TDatabaseFailure> failed = activity.LastDatabaseFailure();
  if (failed && failed->At > values.At) {
    values.DatabaseUp = false;
    values.DatabaseError = "a push failed on the database: " + failed->Reason;
  }
  return values;
}

TDatabaseView DatabaseAt(const TProbeValues& probed, const TPushActivity& activity,
                         std::chrono::steady_clock::time_point now) {
  TDatabaseView view;
  view.Values = JudgedWith(probed, activity);
  std::chrono::seconds waited{0};
  if (view.Values.Valid && view.Values.NotAnswering(now, &waited)) {
    view.Stale = true;
    view.Values.DatabaseUp = false;
    view.Values.DatabaseError = "no answer from the database for " + std::to_string(waited.count()) + " s";
    view.Values.Due.clear();
    view.Values.Oldest.clear();
  }
  return view;
}

TProbeValues THealthProbe::Get() {
  std::unique_lock guard(FLock);
  const auto now = std::chrono::steady_clock::now();
  const bool stale = !FValues.Valid || now - FValues.At > kProbeFreshFor;
  if (stale && !FRunning) {
    FRunning = true;
    FRunningSince = now;
    gProbesRunning.fetch_add(1);
    std::thread([self = shared_from_this()]() mutable {
      self->Refresh();
      self.reset();
      gProbesRunning.fetch_sub(1);
    }).detach();
    // Values nobody asked for lately are old, not a sign of a database that does not answer: the
    // refresh just begun usually answers within the wait.
    if (FValues.Valid) FDone.wait_for(guard, kRefreshWait, [this] { return !FRunning; });
  }
  if (!FValues.Valid) FDone.wait_for(guard, kFirstWait, [this] { return FValues.Valid; });
  TProbeValues values = FValues;
  if (FRunning) values.ProbingSince = FRunningSince;
  return values;
}

void THealthProbe::Refresh() {
  TProbeValues values;
  try {
    std::unique_ptr<TPlatformSession> session = OpenPlatformSession(FMakeSession);
    values.DatabaseUp = true;
    // One context for the probe's counts: the settings read once, not once per kind.
    const TPushContext context = session->PushContext();
    for (const TPushKind& kind : PushKinds()) {
      try {
        const TBacklog backlog = CountBacklog(context, kind);
        values.Due[kind.Operation] = backlog.Due;
        if (backlog.Oldest) values.Oldest[kind.Operation] = *backlog.Oldest;
      } catch (const EDatabaseError& e) {
        // A database that takes a connection but answers no query (locked, full, failing) is not
        // answering either.
        values.DatabaseUp = false;
        values.DatabaseError = e.what();
      } catch (const std::exception&) {
        // Left out (the parked list or the settings cannot be read: said on their own); the
        // answer shows the count as unknown.
      }
    }
  } catch (const std::exception& e) {
    values.DatabaseError = e.what();
  }
  values.Valid = true;
  values.At = std::chrono::steady_clock::now();
  std::lock_guard guard(FLock);
  FValues = values;
  FRunning = false;
  if (!values.Due.empty()) {
    const long long now = static_cast<long long>(std::time(nullptr));
    FHistory.push_back({now, values.Due});
    while (!FHistory.empty() && FHistory.front().UnixSeconds < now - 3600) FHistory.pop_front();
  }
  FDone.notify_all();
}

bool AwaitDatabaseProbes(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (gProbesRunning.load() > 0) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace vestrel
