/*
 * Gives a push its turn in two stages: a timed mutex among this process's threads, then a named
 * turn in the database against other processes. Both waits share one deadline, and what was taken
 * stays in the caller's THeldTurn. If the database stage fails, the local lock remains there until
 * the caller lets it go.
 */
#include "push/PushTurn.h"

#include <algorithm>

#include "os/DateTime.h"
#include "os/ExePath.h"
#include "os/ThreadId.h"

namespace vestrel {

std::timed_mutex& TProcessTurns::Of(const std::string& operation) {
  std::lock_guard<std::mutex> lock(FLock);
  // FLock covers just the lookup, never the wait. The mutex lives on the heap, so the returned
  // reference survives growth of the map.
  auto& turn = FTurns[operation];
  if (!turn) turn = std::make_unique<std::timed_mutex>();
  return *turn;
}

// Processes exclude each other only while they build the same name.
std::string PushTurnName(const std::string& operation) { return "Vestrel." + operation; }

std::string PushTurnTaker(const std::filesystem::path& programPath, const TDateTime& now) {
  return PathToUtf8(programPath.stem()) + " (process " + std::to_string(CurrentProcessId()) + ") since " +
         FormatDateTime(now);
}

bool TakePushTurn(TProcessTurns& turns, TOdbcConnection& connection, const std::string& operation,
                  std::chrono::milliseconds wait, const std::function<std::string()>& taker, const std::function<bool()>& giveUp, THeldTurn& held,
                  std::string& holder) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  held.Local = std::unique_lock<std::timed_mutex>(turns.Of(operation), std::defer_lock);
  holder = "another request of this process";
  bool locked = false;
  // Waiting in 100 ms slices lets giveUp be asked between tries. A zero wait makes no try.
  while (!locked && std::chrono::steady_clock::now() < deadline && !giveUp()) {
    locked = held.Local.try_lock_for(std::chrono::milliseconds(100));
  }
  if (!locked) return false;
  holder.clear();
  // If the local lock took 12 s of a 30 s wait, 18 s remain; a last slice running past the
  // deadline is clamped to zero.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  held.Database = TDbTurn::Take(connection, PushTurnName(operation), std::max(left, std::chrono::milliseconds(0)),
                                taker(), holder, giveUp);
  return held.Database != nullptr;
}

// Whole seconds, rounded down: 1500 ms reads as 1 s.
std::string TurnBusyReason(const std::string& operation, std::chrono::milliseconds wait, const std::string& holder) {
  return "another push of " + operation + " kept its turn for over " + std::to_string(wait.count() / 1000) + " s (" +
         (holder.empty() ? std::string("holder unknown") : "held by " + holder) + ")";
}

}  // namespace vestrel
