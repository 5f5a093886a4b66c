/*
 * Hands out database connections up to a fixed limit and takes them back through the deleter of
 * the shared pointer each caller gets. Nothing connects until Acquire finds no idle connection;
 * the login then runs outside the lock. The deleter rolls back, checks and either keeps or closes
 * the connection, then wakes one waiter. Pools themselves are registered by name under a separate
 * lock.
 */
#include "dbutil/OdbcPool.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include "dbutil/OdbcError.h"

namespace vestrel {

// Each deleter holds a reference to this, so it outlives the pool while connections are out. Lock
// guards Idle and Out; Definition is set once at construction and read without it.
struct TOdbcPool::TState {
  TConnectionDefinition Definition;
  std::mutex Lock;
  std::condition_variable Returned;
  std::vector<std::unique_ptr<TOdbcConnection>> Idle;
  int Out = 0;
};

TOdbcPool::TOdbcPool(TConnectionDefinition definition) : FState(std::make_shared<TState>()) {
  FState->Definition = std::move(definition);
}

TOdbcPool::~TOdbcPool() = default;

const TConnectionDefinition& TOdbcPool::Definition() const { return FState->Definition; }

int TOdbcPool::InUse() const {
  std::lock_guard guard(FState->Lock);
  return FState->Out;
}

std::shared_ptr<TOdbcConnection> TOdbcPool::Acquire() {
  std::shared_ptr<TState> state = FState;
  const TConnectionDefinition& def = state->Definition;
  std::unique_ptr<TOdbcConnection> connection;
  {
    std::unique_lock guard(state->Lock);
    const bool gotOne = state->Returned.wait_for(guard, def.PoolWait, [&] {
      return !state->Idle.empty() || state->Out < def.PoolMaximumItems;
    });
    if (!gotOne) {
      throw EDatabaseError("All " + std::to_string(def.PoolMaximumItems) + " pooled connections of '" + def.Name +
                           "' stayed in use for " + std::to_string(def.PoolWait.count()) + " ms");
    }
    if (!state->Idle.empty()) {
      connection = std::move(state->Idle.back());
      state->Idle.pop_back();
    }
    ++state->Out;  // counted before connecting, so the limit holds while a login is under way
  }
  if (!connection) {
    try {
      connection = std::make_unique<TOdbcConnection>(def.ConnectionString, def.LoginTimeoutSec, def.Dialect);
      connection->SetQueryTimeoutSec(def.QueryTimeoutSec);
      connection->SetDatabaseFile(def.DatabaseFile);
    } catch (...) {
      {
        // Gives back the slot counted above; otherwise, with a limit of 50, 50 failed logins would
        // leave Acquire only timeouts.
        std::lock_guard guard(state->Lock);
        --state->Out;
      }
      state->Returned.notify_one();
      throw;
    }
  }
  TOdbcConnection* raw = connection.release();
  const auto isAlive = def.IsAlive;
  return std::shared_ptr<TOdbcConnection>(raw, [state, isAlive](TOdbcConnection* given) {
    std::unique_ptr<TOdbcConnection> back(given);
    if (back->InTransaction()) {
      try {
        back->Rollback();
      } catch (...) {
        // A failed rollback closes the connection, and its exception must not leave the deleter.
        back.reset();
      }
    }
    if (back && (back->Discarded() || !(isAlive ? isAlive(*back) : back->Alive()))) back.reset();
    {
      std::lock_guard guard(state->Lock);
      // Lowered for a closed connection too, so that a waiter may open a replacement.
      --state->Out;
      if (back) state->Idle.push_back(std::move(back));
    }
    // Told after the lock is let go: a waiter woken under it would only block again on the lock.
    state->Returned.notify_one();
  });
}

std::shared_ptr<TOdbcPool> TConnectionDefs::Find(const std::string& name) const {
  std::lock_guard guard(FLock);
  const auto found = FPools.find(name);
  return found == FPools.end() ? nullptr : found->second;
}

std::shared_ptr<TOdbcPool> TConnectionDefs::Ensure(const std::string& name,
                                                   const std::function<TConnectionDefinition()>& make) {
  std::lock_guard guard(FLock);
  // Inserts a null entry that the catch below must erase. make() runs with FLock held, so it must
  // not call Find or Ensure on this object.
  auto& pool = FPools[name];
  if (!pool) {
    try {
      TConnectionDefinition definition = make();
      definition.Name = name;
      pool = std::make_shared<TOdbcPool>(std::move(definition));
    } catch (...) {
      FPools.erase(name);
      throw;
    }
  }
  return pool;
}

}  // namespace vestrel
