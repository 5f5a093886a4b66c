// One open ODBC connection (wide API), drawn on the process's one ODBC environment (OdbcDiag.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace vestrel {

class TDialect;

// Which statement text the connection's server understands.
enum class TSqlDialect { SqlServer, Sqlite };

// The names of the ODBC drivers installed on this machine, as the driver manager lists them.
std::vector<std::string> InstalledOdbcDrivers();

// Quotes a connection-string value in braces when it holds a character that would end or start an
// attribute (";", "{", "}", "=", blanks at either end), doubling "}" inside.
std::string OdbcAttributeValue(const std::string& value);

class TOdbcConnection {
 public:
  // Connects with the connection string; waits at most loginTimeoutSec seconds for the login
  // (0: the driver's own limit). Throws EDatabaseError with the driver's diagnostic.
  TOdbcConnection(const std::string& connectionString, int loginTimeoutSec, TSqlDialect dialect);
  ~TOdbcConnection();

  TOdbcConnection(const TOdbcConnection&) = delete;
  TOdbcConnection& operator=(const TOdbcConnection&) = delete;

  TSqlDialect Dialect() const { return FDialect; }
  // What the queries on this connection ask of its database (statement texts, column kinds),
  // chosen with the connection.
  const TDialect& Rules() const;
  // Seconds a statement may run before the driver cancels it (0: no limit).
  int QueryTimeoutSec() const { return FQueryTimeoutSec; }
  void SetQueryTimeoutSec(int seconds) { FQueryTimeoutSec = seconds; }

  // False once the driver reports the connection lost.
  bool Alive() const;

  // A connection whose session holds something it could not give back (a turn): its pool closes
  // it instead of handing it out again, and the server lets go of what the session held.
  void Discard() { FDiscarded = true; }
  bool Discarded() const { return FDiscarded; }

  // The database file of a SQLite connection, as this program names it ("" for a server).
  const std::string& DatabaseFile() const { return FDatabaseFile; }
  void SetDatabaseFile(const std::string& file) { FDatabaseFile = file; }

  // A transaction: auto-commit off until Commit or Rollback. Throw EDatabaseError.
  void StartTransaction();
  void Commit();
  void Rollback();
  bool InTransaction() const { return FInTransaction; }

  // The ODBC connection handle (SQLHDBC), for statements on this connection.
  void* Handle() const { return FHdbc; }

 private:
  void EndTransaction(bool commit);

  void* FHdbc = nullptr;
  TSqlDialect FDialect;
  int FQueryTimeoutSec = 0;
  bool FInTransaction = false;
  bool FDiscarded = false;
  std::string FDatabaseFile;
};

}  // namespace vestrel
