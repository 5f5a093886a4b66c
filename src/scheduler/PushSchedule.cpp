#include "scheduler/PushSchedule.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "json/JsonText.h"
#include "log/Logger.h"
#include "os/Random.h"
#include "push/RunPush.h"
#include "push/PushKind.h"

namespace vestrel {

namespace {

double SystemRandom() {
  uint32_t bits = 0;
  try {
    FillRandomBytes(&bits, sizeof bits);
  } catch (const std::exception&) {
    return 0.5;  // no offset of chance this time; the interval still holds
  }
  return static_cast<double>(bits) / 4294967296.0;
}

// The heartbeat's login is there and takes the platform as reachable.
bool LoginReady(const TProgramState& state) {
  const auto [token, reachable] = state.Login().TokenAndReachable();
  return reachable && !token.empty();
}

}  // namespace

// One kind's (or the contract download's) plan and state.
struct TPushSchedule::TPlanned {
  std::string Name;
  std::optional<TPushKind> Kind;  // none: the contract download
  std::optional<TRoundPlan> Plan;
  std::chrono::steady_clock::time_point Due;
  TScheduleEntry Entry;
};

TPushSchedule::TPushSchedule(TProgramState& state, TSessionFactory makeSession, TScheduleSettings settings, TRandom random)
    : FState(state),
      FMakeSession(std::move(makeSession)),
      FSettings(std::move(settings)),
      FRandom(std::move(random)),
      FCap(FSettings.MaxRowsPerMinute) {
  if (!FRandom) FRandom = SystemRandom;
}

TPushSchedule::~TPushSchedule() {
  RequestStop();
  Join();
}

void TPushSchedule::Start() {
  FState.Schedule().Started(DescribeSchedule(FSettings));
  LogInfo("Schedule started: " + DescribeSchedule(FSettings));
  FThread = std::thread([this] { Run(); });
}

void TPushSchedule::RequestStop() {
  {
    std::lock_guard guard(FLock);
    FStop = true;
  }
  FWake.notify_all();
}

void TPushSchedule::Join() {
  if (!FThread.joinable()) return;
  FThread.join();
  FState.Schedule().Stopped();
  LogInfo("Schedule stopped");
}

bool TPushSchedule::Stopping() {
  std::lock_guard guard(FLock);
  return FStop;
}

bool TPushSchedule::Sleep(std::chrono::milliseconds wait) {
  std::unique_lock lock(FLock);
  FWake.wait_for(lock, wait, [this] { return FStop || FApplied; });
  return !FStop;
}

void TPushSchedule::Apply(TScheduleSettings settings) {
  {
    std::lock_guard guard(FLock);
    FApplied = std::move(settings);
  }
  FWake.notify_all();
}

bool TPushSchedule::TakeApplied() {
  std::optional<TScheduleSettings> applied;
  {
    std::lock_guard guard(FLock);
    applied.swap(FApplied);
  }
  if (!applied) return false;
  FSettings = std::move(*applied);
  FCap.SetRowsPerMinute(FSettings.MaxRowsPerMinute);
  return true;
}

namespace {

// Sets the entry's next run and the steady time it is due at.
void PlanNext(TProgramState& state, const std::string& name, std::chrono::steady_clock::time_point& due,
              TScheduleEntry& entry, const TDateTime& at, std::string waiting) {
  const TDateTime now = state.Clock().Now();
  const int64_t wait = std::max<int64_t>(0, ToMillis(at) - ToMillis(now));
  // Due on the steady clock: a clock set back or forward by someone does not stall the reporting.
  due = state.Clock().Steady() + std::chrono::milliseconds(wait);
  entry.NextRun = at;
  // Of the clock handed in, like the rest of the plan: a run already due is due now.
  entry.NextRunUnix = UnixSecondsOfLocal(wait > 0 ? at : now);
  entry.Waiting = std::move(waiting);
  state.Schedule().Set(name, entry);
}

}  // namespace

bool TPushSchedule::PlanFirst() {
  // Planned anew after a change of the settings: what each did last is kept, and so are the waits
  // the platform or the cap asked for and the back-off's count.
  std::vector<TPlanned> before;
  before.swap(FPlanned);
  auto planned = [&before](const std::string& name) -> const TPlanned* {
    for (const TPlanned& p : before) {
      if (p.Name == name) return &p;
    }
    return nullptr;
  };
  const TDateTime now = FState.Clock().Now();
  if (FSettings.Pushes) {
    for (const TPushKind& kind : PushKinds()) {
      TPlanned p{kind.Operation, kind, TRoundPlan(FSettings), {}, {}};
      const TPlanned* old = planned(kind.Operation);
      if (old && old->Plan) {
        p.Entry = old->Entry;
        p.Plan->KeepFailuresInARow(old->Plan->FailuresInARow());
        const std::string& waiting = old->Entry.Waiting;
        const TDateTime byNew = AddMillis(now, int64_t{FSettings.EverySeconds} * 1000);
        const bool asked = waiting == "busy" || waiting == "backoff" || waiting == "cap";
        const bool sooner = waiting.empty() && old->Entry.NextRun && ToMillis(*old->Entry.NextRun) <= ToMillis(byNew) &&
                            FSettings.Hours.Allows(*old->Entry.NextRun);
        if (old->Entry.NextRun && (asked || sooner)) {
          // As planned, on the steady clock it was due on: the platform's or the cap's wait, or an
          // interval's run that comes before the new interval would.
          p.Due = old->Due;
          FState.Schedule().Set(p.Name, p.Entry);
          FPlanned.push_back(std::move(p));
          continue;
        }
        if (waiting.empty() && old->Entry.NextRun) {
          const TNextRound next = p.Plan->First(ToMillis(*old->Entry.NextRun) < ToMillis(byNew) ? *old->Entry.NextRun : byNew, FRandom());
          PlanNext(FState, p.Name, p.Due, p.Entry, next.At, next.Waiting);
          FPlanned.push_back(std::move(p));
          continue;
        }
      }
      const TNextRound first = p.Plan->First(now, FRandom());
      PlanNext(FState, p.Name, p.Due, p.Entry, first.At, first.Waiting);
      FPlanned.push_back(std::move(p));
    }
  }
  if (!FSettings.ContractsAt.empty()) {
    TPlanned p{kContractsEntry, std::nullopt, std::nullopt, {}, {}};
    if (const TPlanned* old = planned(kContractsEntry)) p.Entry = old->Entry;
    PlanNext(FState, p.Name, p.Due, p.Entry, NextTimeOfDay(FSettings.ContractsAt, now), "");
    FPlanned.push_back(std::move(p));
  }
  return !FPlanned.empty();
}

TPushSchedule::TPlanned& TPushSchedule::Soonest() {
  return *std::min_element(FPlanned.begin(), FPlanned.end(),
                           [](const TPlanned& a, const TPlanned& b) { return a.Due < b.Due; });
}

std::chrono::milliseconds TPushSchedule::RunDue() {
  TPlanned& soonest = Soonest();
  const auto left = soonest.Due - FState.Clock().Steady();
  if (left > std::chrono::steady_clock::duration::zero()) return std::chrono::ceil<std::chrono::milliseconds>(left);
  try {
    if (soonest.Kind) {
      RunKind(soonest);
    } else {
      RunContracts(soonest);
    }
  } catch (const std::exception& e) {
    // Not a push's own failure (those end the round): the schedule goes on at the interval.
    LogError("Schedule: " + soonest.Name + ": " + e.what());
    PlanNext(FState, soonest.Name, soonest.Due, soonest.Entry,
             AddMillis(FState.Clock().Now(), int64_t{FSettings.EverySeconds} * 1000), "");
  }
  const auto next = Soonest().Due - FState.Clock().Steady();
  return std::max(std::chrono::milliseconds::zero(), std::chrono::ceil<std::chrono::milliseconds>(next));
}

void TPushSchedule::Run() {
  bool planned = PlanFirst();
  if (!planned) return;
  for (;;) {
    bool applied = false;
    while (!Stopping()) {
      // Between rounds: a round in flight ends on the settings it began with.
      if ((applied = TakeApplied())) break;
      if (!planned) {
        Sleep(std::chrono::hours(1));
        continue;
      }
      const std::chrono::milliseconds left = RunDue();
      if (left > std::chrono::milliseconds::zero()) Sleep(left);
    }
    if (!applied) return;
    FState.Schedule().Started(DescribeSchedule(FSettings));
    planned = PlanFirst();
    if (planned) {
      LogInfo("Schedule changed: " + DescribeSchedule(FSettings));
    } else {
      FState.Schedule().Stopped();
      LogInfo("Schedule stopped: [Schedule] asks for nothing");
    }
  }
}

namespace {

// How one scheduled batch's outcome ends the round (none: the round goes on with the next batch).
// round gains the rows taken and the reason of an end; lastFirstRow is the first row of the round's
// last batch taken; busyWait gets what a busy platform asked; stopping: a stop has been asked.
std::optional<TRoundEnd> RoundEndAfter(const TPushOutcome& outcome, TScheduleRound& round, std::string& lastFirstRow,
                                       std::chrono::seconds& busyWait, bool stopping) {
  if (outcome.Sent > 0 && outcome.Accepted()) {
    round.Rows += std::max(0LL, outcome.Marked);
    // Only when every row sent is marked (or parked) has it left the selection: a row sent and
    // still due would go again in the next batch, and the round would never end.
    const bool allMarked = outcome.AllMarked();
    if (allMarked && outcome.Reason.empty() && outcome.FirstRow != lastFirstRow) {
      lastFirstRow = outcome.FirstRow;
      return std::nullopt;
    }
    round.Reason = !outcome.Reason.empty() ? outcome.Reason
                   : allMarked ? "the rows sent are still due (" + outcome.FirstRow + ")"
                               : "the mark changed " + std::to_string(outcome.Marked) + " rows for " +
                                     std::to_string(outcome.Sent) + " rows sent; the others stay due";
    return TRoundEnd::Failed;
  }
  if (outcome.NothingDue()) return round.Rows > 0 ? TRoundEnd::Drained : TRoundEnd::NothingDue;
  round.Reason = outcome.Reason;
  if (outcome.AsksToWait()) {
    busyWait = *outcome.RetryAfter;
    return TRoundEnd::Busy;
  }
  if (outcome.Failure == TPushFailure::Turn) return TRoundEnd::Turn;
  if (outcome.Failure == TPushFailure::Gate) return TRoundEnd::Gate;
  if (stopping) return TRoundEnd::Stopped;
  // A refusal of rows is the quarantine's to judge (it needs the same batch again); it is no
  // reason to call the platform less often. A lost login is.
  if (outcome.RowsRefused()) return TRoundEnd::Refused;
  return TRoundEnd::Failed;
}

}  // namespace

TRoundEnd TPushSchedule::RunRound(TPlanned& planned, TRoundState& state) {
  const TPushKind& kind = *planned.Kind;
  if (!FSettings.Hours.Allows(FState.Clock().Now())) return TRoundEnd::Hours;
  if (!LoginReady(FState)) return TRoundEnd::Gate;
  state.Started = true;
  planned.Entry.NextRun.reset();
  planned.Entry.Waiting.clear();
  FState.Schedule().Set(planned.Name, planned.Entry);
  std::unique_ptr<TPlatformSession> session;
  try {
    session = OpenPlatformSession(FMakeSession);
    session->LeaveLoginToTheHeartbeat();
    // With nothing due a round costs this one count.
    if (CountDue(session->PushContext(), kind) == 0) return TRoundEnd::NothingDue;
  } catch (const std::exception& e) {
    state.Round.Reason = e.what();
    return TRoundEnd::Failed;
  }
  std::string lastFirstRow;  // the first row of the round's last batch taken
  for (;;) {
    if (Stopping()) return TRoundEnd::Stopped;
    if (!FSettings.Hours.Allows(FState.Clock().Now())) return TRoundEnd::Hours;
    const auto steady = FState.Clock().Steady();
    const size_t full = BatchRows(kind);
    const size_t room = FCap.Room(steady, full);
    if (room == 0) {
      state.CapFreeAt = AddMillis(FState.Clock().Now(),
                                  std::chrono::ceil<std::chrono::milliseconds>(FCap.FreeAt(steady, full) - steady).count());
      return TRoundEnd::Cap;
    }
    session->LimitBatch(room < full ? room : 0);
    // The login is the heartbeat's: a round that finds it gone waits for the next beat.
    if (!LoginReady(FState)) return TRoundEnd::Gate;
    TPushOutcome outcome;
    try {
      RunPush(session->PushContext(), kind, &outcome);
    } catch (const std::exception&) {
      // The outcome holds the reason of an error that reached the caller.
    }
    // Every row that went counts against the cap, taken or not, parts posted again included: it
    // protects the platform. Counted at the batch's end, when its requests have all gone.
    FCap.Sent(outcome.Posted, FState.Clock().Steady());
    const std::optional<TRoundEnd> end = RoundEndAfter(outcome, state.Round, lastFirstRow, state.BusyWait, Stopping());
    if (end) return *end;
  }
}

void TPushSchedule::RunKind(TPlanned& planned) {
  const TPushKind& kind = *planned.Kind;
  TRoundState state;
  state.Round.Start = FState.Clock().Now();
  const TRoundEnd end = RunRound(planned, state);
  TScheduleRound& round = state.Round;
  const TDateTime now = FState.Clock().Now();
  if (state.Started) {
    round.End = now;
    round.Outcome = RoundEndName(end);
    planned.Entry.LastRound = round;
    FState.Metrics().CountScheduledRound(kind.Operation, round.Outcome);
  }
  const TNextRound next = planned.Plan->After(end, round.Rows > 0, now, FRandom(), state.BusyWait, state.CapFreeAt);
  planned.Entry.FailuresInARow = planned.Plan->FailuresInARow();
  const int64_t waitSeconds = (ToMillis(next.At) - ToMillis(now)) / 1000;
  if (end == TRoundEnd::Failed) {
    FState.Metrics().CountBackoff(kind.Operation);
    LogWarning("Schedule: " + kind.Operation + ": round ended: " + round.Reason + "; next in " +
               std::to_string(waitSeconds) + " s");
  } else if (end == TRoundEnd::Busy) {
    LogInfo("Schedule: " + kind.Operation + ": the platform asked to wait " + std::to_string(state.BusyWait.count()) +
            " s; next at " + FormatDateTime(next.At));
  }
  if (round.Rows > 0) {
    LogInfo("Schedule: " + kind.Operation + ": " + std::to_string(round.Rows) + " rows taken in the round (" +
            round.Outcome + ")");
  }
  PlanNext(FState, planned.Name, planned.Due, planned.Entry, next.At, next.Waiting);
}

void TPushSchedule::RunContracts(TPlanned& planned) {
  const TDateTime now = FState.Clock().Now();
  if (!LoginReady(FState)) {
    PlanNext(FState, planned.Name, planned.Due, planned.Entry, AddMillis(now, kGateLookEvery.count() * 1000), "gate");
    return;
  }
  TScheduleRound round;
  round.Start = now;
  std::string answer;
  try {
    const std::unique_ptr<TPlatformSession> session = OpenPlatformSession(FMakeSession);
    session->LeaveLoginToTheHeartbeat();
    answer = session->GetContractList("", "");
  } catch (const std::exception& e) {
    round.Reason = e.what();  // the database: the download logs its own failures
  }
  const std::optional<TJson> object = ParseJson(answer);
  const TJson* result = object ? object->Find("Result") : nullptr;
  round.Outcome = result && MemberText(*result) == "0" ? "done" : "failed";
  if (round.Reason.empty() && round.Outcome == "failed") round.Reason = answer.empty() ? "see the log" : answer;
  round.End = FState.Clock().Now();
  planned.Entry.LastRound = round;
  FState.Metrics().CountScheduledRound(kContractsEntry, round.Outcome);
  PlanNext(FState, planned.Name, planned.Due, planned.Entry, NextTimeOfDay(FSettings.ContractsAt, round.End), "");
}

}  // namespace vestrel
