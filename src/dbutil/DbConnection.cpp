/*
 * Holds at most one pooled connection, from Open until Close or destruction. The definition name
 * is looked up when a closed connection opens, so a name changed meanwhile counts only after
 * Close.
 */
#include "dbutil/DbConnection.h"

#include "dbutil/OdbcError.h"
#include "dbutil/OdbcPool.h"
#include "log/Logger.h"

namespace vestrel {

void TDbConnection::Open() {
  if (FConnection) return;
  const std::shared_ptr<TOdbcPool> pool = FDefinitions.Find(FDefName);
  if (!pool) throw EDatabaseError("Connection definition '" + FDefName + "' is not defined");
  FConnection = pool->Acquire();
}

// Dropping the shared pointer is all it takes.
void TDbConnection::Close() { FConnection.reset(); }

TOdbcConnection& TDbConnection::Odbc() const {
  if (!FConnection) throw EDatabaseError("Connection is closed");
  return *FConnection;
}

bool ReopenIfClosed(TDbConnection& connection) {
  if (connection.Connected()) return true;
  connection.Close();
  connection.Open();
  if (!connection.Connected()) LogError("数据库连接失败");
  return connection.Connected();
}

}  // namespace vestrel
