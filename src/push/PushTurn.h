// A push kind's turn: calls of one kind take turns, each selecting afresh once the one before has
// marked its rows, since two at once would send the same rows and the platform is an authority's
// record. The turn is first this process's (one lock per kind), then the plant database's, so a
// drain beside the service and a second installation queue too.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "dbutil/DbTurn.h"
#include "dbutil/OdbcConnection.h"
#include "os/DateTime.h"

namespace vestrel {

// The name of the kind's turn in the plant database ("Vestrel.<operation>"); an operator's
// --resend takes the same turn.
std::string PushTurnName(const std::string& operation);

// The program's own turns, one lock per kind: its pushes of a kind queue here, so only one of them
// at a time waits on the database's turn.
class TProcessTurns {
 public:
  std::timed_mutex& Of(const std::string& operation);

 private:
  std::mutex FLock;
  std::map<std::string, std::unique_ptr<std::timed_mutex>> FTurns;
};

// The kind's turn while a push holds it: this process's lock of the kind, then the database's.
// Given back in the reverse order when it goes.
struct THeldTurn {
  std::unique_lock<std::timed_mutex> Local;
  std::unique_ptr<TDbTurn> Database;
};

// Takes the turn of the kind, the program's among turns then the database's on the connection's,
// within wait, or less when giveUp says
// so; taker, asked once the program's own turn is had, describes this push to those who wait
// (PushTurnTaker). Whether it was had; when not, holder names who kept it as far as can be told.
// Throws the database's error.
bool TakePushTurn(TProcessTurns& turns, TOdbcConnection& connection, const std::string& operation,
                  std::chrono::milliseconds wait, const std::function<std::string()>& taker, const std::function<bool()>& giveUp, THeldTurn& held,
                  std::string& holder);

// How a push of the program at programPath names itself to those who wait for its turn: the
// program's name, this process and since when ("VestrelAutoService (process 4711) since ...").
std::string PushTurnTaker(const std::filesystem::path& programPath, const TDateTime& now);

// Why a push sent nothing when the turn was kept for all of wait.
std::string TurnBusyReason(const std::string& operation, std::chrono::milliseconds wait, const std::string& holder);

}  // namespace vestrel
