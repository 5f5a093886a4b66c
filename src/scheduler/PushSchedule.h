// The service's own reporting: on a thread of its own, each push kind's rounds (batches one after
// another until nothing is due) at the interval of "[Schedule]", within its hours and rate cap,
// kind to a busy or failing platform, and the daily contract downloads. One thread for them all:
// a kind's long round (a catch-up) delays the others' rounds until it ends, so the platform sees
// one scheduled batch at a time. The heartbeat keeps the login: the schedule starts none.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "config/ScheduleSettings.h"
#include "scheduler/RoundPlan.h"
#include "sync/ScheduleStatus.h"
#include "sync/SessionFactory.h"

namespace vestrel {

class TPushSchedule {
 public:
  // A source of numbers in [0, 1) for the random offsets.
  using TRandom = std::function<double()>;

  // The schedule of the program whose state is given (it outlives the schedule), with sessions
  // from makeSession. Nothing runs before Start.
  TPushSchedule(TProgramState& state, TSessionFactory makeSession, TScheduleSettings settings, TRandom random = {});
  // Stops and waits for the thread (RequestStop, Join).
  ~TPushSchedule();
  TPushSchedule(const TPushSchedule&) = delete;
  TPushSchedule& operator=(const TPushSchedule&) = delete;

  // Starts the thread; logs "Schedule started: ..." with the settings.
  void Start();
  // Starts no new batch or round; a batch in flight is answered (or cut by the program's stop
  // of platform calls) and marked.
  void RequestStop();
  // Waits for the thread after RequestStop; logs "Schedule stopped".
  void Join();
  // From the end of the round in flight (at once when none runs) the schedule runs on settings:
  // each kind and the contract download planned anew from then, logged as "Schedule changed: ...";
  // settings that ask for nothing leave the thread waiting, the schedule stopped. Any thread.
  void Apply(TScheduleSettings settings);

  // The thread's steps, for a test to drive on its own clock instead of Start.
  // Plans each kind's first round and the contract download's first run; false when nothing is
  // planned (the schedule then has nothing to do).
  bool PlanFirst();
  // Runs what is due on the clock's steady time (the soonest kind's round or the contract
  // download), if anything is; returns how long until the next is due (zero: one is due now).
  std::chrono::milliseconds RunDue();
  // Takes the settings Apply left, if any (PlanFirst then plans anew under them); whether there were.
  bool TakeApplied();

 private:
  struct TPlanned;
  // What a kind's round gathers for its end: the round's record, whether it began (counted the
  // backlog: a round of its own, not a look at the hours or the login), what a busy platform
  // asked to wait and when the rate cap frees room.
  struct TRoundState {
    TScheduleRound Round;
    bool Started = false;
    std::chrono::seconds BusyWait{0};
    TDateTime CapFreeAt;
  };
  void Run();
  TPlanned& Soonest();
  // One kind's round, then its record and the next one planned.
  void RunKind(TPlanned& planned);
  // The kind's batches one after another until one ends the round; how it ended.
  TRoundEnd RunRound(TPlanned& planned, TRoundState& state);
  void RunContracts(TPlanned& planned);
  // Sleeps up to wait, less when a stop is asked; whether the schedule goes on.
  bool Sleep(std::chrono::milliseconds wait);
  bool Stopping();

  TProgramState& FState;
  TSessionFactory FMakeSession;
  TScheduleSettings FSettings;
  TRandom FRandom;
  std::mutex FLock;
  std::condition_variable FWake;
  bool FStop = false;
  std::optional<TScheduleSettings> FApplied;  // under FLock: Apply's, not yet taken
  std::thread FThread;
  TRateCap FCap;  // shared by the kinds' rounds
  std::vector<TPlanned> FPlanned;  // the schedule thread's alone
};

}  // namespace vestrel
