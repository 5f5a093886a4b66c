// The database side of the health answer, the metrics and the alerts: whether the plant database
// answers and how many rows each push kind has due (with the oldest one's date), probed in the background so that a hung database never
// holds a request, with the backlog of the last hour.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "os/DateTime.h"
#include "push/PushActivity.h"
#include "sync/SessionFactory.h"

namespace vestrel {

// How long probe values count as fresh. Older values are refreshed when asked for; a probe that
// has waited on the database longer than kProbeNoAnswerAfter means it does not answer, and the
// last values then say nothing of now (shown as unknown, with their age).
inline constexpr auto kProbeFreshFor = std::chrono::seconds(5);
inline constexpr auto kProbeNoAnswerAfter = 2 * kProbeFreshFor;

// What the database said at the last probe.
struct TProbeValues {
  bool Valid = false;  // a probe has finished
  std::chrono::steady_clock::time_point At;
  bool DatabaseUp = false;
  std::string DatabaseError;
  std::map<std::string, long long> Due;  // per kind; absent when it could not be counted
  std::map<std::string, TDateTime> Oldest;  // per kind, the oldest due row's date; absent when none
  // Since when a probe has waited on the database (none: no probe under way).
  std::optional<std::chrono::steady_clock::time_point> ProbingSince;
  // Whether the database is taken as not answering at now: a probe has waited on it longer than
  // kProbeNoAnswerAfter. Then the values say nothing of now; how long it waited goes to waited.
  bool NotAnswering(std::chrono::steady_clock::time_point now, std::chrono::seconds* waited = nullptr) const;
};

// The values as health and the alerts judge them: a push that failed on the database after the
// probe (a lock, a full disk) is the database not answering, whatever the probe saw before.
TProbeValues JudgedWith(TProbeValues values, const TPushActivity& activity);

// The database as health and the alerts both take it at now: the values JudgedWith the pushes'
// record and, when a probe has waited on the database longer than kProbeNoAnswerAfter (Stale),
// the database not answering: DatabaseUp false, DatabaseError "no answer from the database for N
// s", the backlog unknown (Due and Oldest emptied). Known: a probe has finished and is not stale.
struct TDatabaseView {
  TProbeValues Values;
  bool Stale = false;
  bool Known() const { return Values.Valid && !Stale; }
};
TDatabaseView DatabaseAt(const TProbeValues& probed, const TPushActivity& activity,
                         std::chrono::steady_clock::time_point now);

// One probe's backlog.
struct TBacklogSample {
  long long UnixSeconds = 0;
  std::map<std::string, long long> Due;
};

// Probes the database on a thread of its own when the last values are older than kProbeFreshFor;
// a caller waits a moment for them (the first up to 800 ms, later ones 500 ms), then gets the last
// values, with how long the probe has waited. A count that fails is the database not answering. Owned
// through a shared_ptr: a probe thread keeps it alive while it waits on the database.
class THealthProbe : public std::enable_shared_from_this<THealthProbe> {
 public:
  explicit THealthProbe(TSessionFactory makeSession) : FMakeSession(std::move(makeSession)) {}

  TProbeValues Get();
  // The backlog over the last hour, one sample per probe that reached the database.
  std::deque<TBacklogSample> History();

 private:
  void Refresh();

  TSessionFactory FMakeSession;
  std::mutex FLock;
  std::condition_variable FDone;
  TProbeValues FValues;
  bool FRunning = false;
  std::chrono::steady_clock::time_point FRunningSince;
  std::deque<TBacklogSample> FHistory;
};

// Waits up to limit for the database probes still running (one may hang on a database that does
// not answer); whether none is left. The program's state and the process's static objects must not
// end under a probe. One count per process: the process's end waits for them, whoever started them.
bool AwaitDatabaseProbes(std::chrono::milliseconds limit);

}  // namespace vestrel
