// A platform session's plant database connection: names a pooled connection definition and
// holds one connection of it while open.
#pragma once

#include <memory>
#include <string>

#include "dbutil/OdbcConnection.h"

namespace vestrel {

class TConnectionDefs;

class TDbConnection {
 public:
  // A connection drawing from the definitions given (which outlive it).
  explicit TDbConnection(TConnectionDefs& definitions) : FDefinitions(definitions) {}
  ~TDbConnection() = default;
  TDbConnection(const TDbConnection&) = delete;
  TDbConnection& operator=(const TDbConnection&) = delete;

  // Names the definition Open draws from (forgets parameters of its own; there are none).
  void SetConnectionDefName(const std::string& name) { FDefName = name; }

  // Takes a connection from the named definition's pool. Throws EDatabaseError when there is no
  // such definition or no connection can be had.
  void Open();
  // Gives the connection back to its pool; nothing when closed.
  void Close();
  bool Connected() const { return FConnection != nullptr; }

  // The open connection. Throws EDatabaseError when closed.
  TOdbcConnection& Odbc() const;

  // The definitions it draws from.
  TConnectionDefs& Definitions() const { return FDefinitions; }

 private:
  TConnectionDefs& FDefinitions;
  std::string FDefName;
  std::shared_ptr<TOdbcConnection> FConnection;
};

// Makes sure the connection is open, reopening it with its definition when it is not; logs
// "数据库连接失败" when it stays closed. Returns whether it is open; an error of opening
// (EDatabaseError) reaches the caller.
bool ReopenIfClosed(TDbConnection& connection);

}  // namespace vestrel
