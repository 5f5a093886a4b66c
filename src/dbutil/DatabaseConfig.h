// The plant database's connection definition "Database", made from section "Database" of the
// configuration file, and opening a platform session's connection through it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "config/ConfigFile.h"
#include "dbutil/DbConnection.h"
#include "dbutil/OdbcPool.h"

namespace vestrel {

// The one definition the program registers.
inline constexpr char kDatabaseDefName[] = "Database";

// The error that replaces any failure to open the plant database's connection.
inline constexpr char kDatabaseConnectFailed[] = "连接数据库(Database)失败!";

// The first SQL Server driver of the preference list that is installed ("ODBC Driver 18 for SQL
// Server", "ODBC Driver 17 for SQL Server", then "FreeTDS" on Linux or "SQL Server" on Windows),
// or "" when none is.
std::string PickSqlServerDriver(const std::vector<std::string>& installed);

// The ODBC driver the configuration's key "Driver" names; empty when it names none.
std::string DriverNamedInConfiguration(const TConfigFile& config);

// The path the SQLite driver is to open for a database file name: relative names are taken from
// folder. Under Wine the driver behind odbc32 is the host's own, so a Windows path becomes the
// host's path there.
std::string SqliteFilePath(const std::string& dbName, const std::filesystem::path& folder);

// The definition for the four parameters LoadDatabaseSettings fills and an ODBC driver name. For "SQLite3"
// the "Database" parameter is the database file (relative: to programFolder), opened without
// creating it. Values are quoted so that none can add connection attributes.
TConnectionDefinition MakeDatabaseDefinition(const TNameValues& params, const std::string& driver,
                                             const std::filesystem::path& programFolder);

// Registers "Database" among the connection's definitions when they have none yet (reading the
// configuration file, and its optional key "Driver"), then closes the connection and opens it
// through it. Throws EDatabaseError "连接数据库(Database)失败!" when the connection cannot be opened
// (the driver's diagnostic is logged); errors of reading the settings (EWriteError, EConvertError)
// pass.
void DoDatabaseConfig(TDbConnection& connection, TConfigFile& config);

// As DoDatabaseConfig, for a caller that shows the outcome itself (the operator's check): returns
// the definition's description (driver, server, database, login); a connection that cannot be
// opened throws EDatabaseError with that description and the driver's own diagnostic.
std::string OpenDatabaseAsConfigured(TDbConnection& connection, TConfigFile& config);

}  // namespace vestrel
