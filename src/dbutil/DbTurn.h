// A turn that everyone sharing one plant database takes in order: other threads, other processes
// of this program (an operator's drain beside the service) and installations on other PCs.
// On SQL Server an application lock owned by the connection's session; on the SQLite stand-in a
// lock on a file beside the database. Either goes when its holder's connection or process does.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "dbutil/OdbcConnection.h"

namespace vestrel {

class TDbTurn {
 public:
  // Takes the turn called name on the connection's database, waiting at most wait, or less when
  // giveUp (asked every quarter second at least) says so; who describes the taker to those who
  // wait. Returns null when another holder kept it, with holder naming that holder when the
  // database can tell ("" otherwise). Throws EDatabaseError.
  static std::unique_ptr<TDbTurn> Take(TOdbcConnection& connection, const std::string& name,
                                       std::chrono::milliseconds wait, const std::string& who, std::string& holder,
                                       const std::function<bool()>& giveUp = nullptr);
  // Gives the turn back. A session that cannot is closed rather than pooled, which ends its lock.
  virtual ~TDbTurn() = default;

 protected:
  TDbTurn() = default;
};

}  // namespace vestrel
