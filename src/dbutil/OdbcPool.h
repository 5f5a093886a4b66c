// Named, pooled connection definitions: what the program registers once ("Database") and every
// platform session's connection draws from.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <string>

#include "dbutil/OdbcConnection.h"

namespace vestrel {

struct TConnectionDefinition {
  std::string Name;
  std::string ConnectionString;  // holds the password: never logged
  std::string Description;       // driver, server, database and login, for the log
  TSqlDialect Dialect = TSqlDialect::SqlServer;
  // The database file of a SQLite definition, as this program names it ("" for a server).
  std::string DatabaseFile;
  int PoolMaximumItems = 50;
  std::chrono::milliseconds PoolWait{15000};
  int LoginTimeoutSec = 15;
  int QueryTimeoutSec = 120;
  // Whether a connection given back may be handed out again; unset: the driver's report
  // (SQL_ATTR_CONNECTION_DEAD). Tests put in their own.
  std::function<bool(TOdbcConnection&)> IsAlive;
};

class TOdbcPool {
 public:
  explicit TOdbcPool(TConnectionDefinition definition);
  ~TOdbcPool();

  TOdbcPool(const TOdbcPool&) = delete;
  TOdbcPool& operator=(const TOdbcPool&) = delete;

  // A connection: an idle one, else a new one while fewer than PoolMaximumItems are out, else
  // the first one given back within PoolWait. Releasing the last reference gives it back (rolled
  // back first; dropped when the driver reports it lost). Throws EDatabaseError.
  std::shared_ptr<TOdbcConnection> Acquire();

  const TConnectionDefinition& Definition() const;
  // Connections handed out and not yet given back.
  int InUse() const;

 private:
  struct TState;
  std::shared_ptr<TState> FState;
};

// The connection definitions of one program, by name. Connections still out when it goes stay
// usable and close when given back.
class TConnectionDefs {
 public:
  // The definition of that name, or null.
  std::shared_ptr<TOdbcPool> Find(const std::string& name) const;

  // The definition of that name; when there is none, make() builds it and it is registered, both
  // under one lock so that two first calls cannot both register. An exception of make() registers
  // nothing and reaches the caller.
  std::shared_ptr<TOdbcPool> Ensure(const std::string& name, const std::function<TConnectionDefinition()>& make);

 private:
  mutable std::mutex FLock;
  std::map<std::string, std::shared_ptr<TOdbcPool>> FPools;
};

}  // namespace vestrel
