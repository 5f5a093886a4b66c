/*
 * Turns the stored database settings into an ODBC connection string and opens connections through
 * it. DoDatabaseConfig and OpenDatabaseAsConfigured share one path: ConfiguredDefinition makes
 * sure the definition is registered, then OpenThroughDefinition reopens the connection by its
 * name. That order matters, because Open finds the definition by name. The settings are loaded
 * only while no definition is registered, so a later change to them does not reach one already
 * made.
 */
#include "dbutil/DatabaseConfig.h"

#include <algorithm>

#include "config/ConfigKeys.h"
#include "config/ProfileFile.h"
#include "dbutil/OdbcError.h"
#include "log/Logger.h"
#include "os/ExePath.h"
#include "os/AsciiText.h"
#include "os/SystemOdbc.h"

namespace vestrel {

namespace {

// The path is worked out from its text alone, so the file need not exist: "../data/p.db" under
// "/opt/app" gives "/opt/data/p.db". An absolute name ignores folder, and an empty one yields the
// folder itself.
std::filesystem::path SqliteFile(const std::string& dbName, const std::filesystem::path& folder) {
  std::filesystem::path path = Utf8ToPath(dbName);
  if (path.is_relative()) path = folder / path;
  return path.lexically_normal();
}

}  // namespace

std::string SqliteFilePath(const std::string& dbName, const std::filesystem::path& folder) {
  return OdbcFileName(SqliteFile(dbName, folder));
}

std::string PickSqlServerDriver(const std::vector<std::string>& installed) {
  const char* preferred[] = {"ODBC Driver 18 for SQL Server", "ODBC Driver 17 for SQL Server",
                             SystemSqlServerDriver()};
  // Preference is the outer loop, so the order of the installed list does not matter: with FreeTDS
  // listed before Driver 17, Driver 17 still wins. The name returned is spelled as the list has
  // it.
  for (const char* name : preferred) {
    for (const std::string& have : installed) {
      if (SameText(have, name)) return have;
    }
  }
  return "";
}

TConnectionDefinition MakeDatabaseDefinition(const TNameValues& params, const std::string& driver,
                                             const std::filesystem::path& programFolder) {
  TConnectionDefinition def;
  def.Name = kDatabaseDefName;
  const std::string server = params.Get("Server");
  const std::string user = params.Get("User_Name");
  const std::string database = params.Get("Database");
  // The driver name goes between braces without passing through OdbcAttributeValue, so a character
  // that could end the value early is refused here.
  if (driver.find_first_of("{};") != std::string::npos) {
    throw EDatabaseError("ODBC driver name '" + driver + "' holds a brace or semicolon");
  }
  std::string conn = "Driver={" + driver + "};";
  if (SameText(driver, "SQLite3")) {
    const std::string file = SqliteFilePath(database, programFolder);
    def.Dialect = TSqlDialect::Sqlite;
    // DatabaseFile keeps the path as this program itself sees it, while the connection string gets
    // the form OdbcFileName makes for the driver.
    def.DatabaseFile = PathToUtf8(SqliteFile(database, programFolder));
    // With NoCreat a mistyped file name fails on opening instead of leaving a new empty database.
    // Timeout is in milliseconds, so a locked database is waited for up to 10 seconds.
    conn += "Database=" + OdbcAttributeValue(file) + ";NoCreat=1;Timeout=10000;";
    def.Description = "driver " + driver + ", database file " + file;
  } else {
    def.Dialect = TSqlDialect::SqlServer;
    std::string host = server;
    std::string port;
    if (SameText(driver, "FreeTDS")) {
      // FreeTDS takes the port apart; the Microsoft drivers understand "host,port" themselves.
      const size_t comma = server.find(',');
      // "plant1,1433" becomes host "plant1" and port "1433". Without a comma the port stays empty
      // and no Port attribute is written.
      if (comma != std::string::npos) {
        host = server.substr(0, comma);
        port = server.substr(comma + 1);
      }
    }
    conn += "Server=" + OdbcAttributeValue(host) + ";";
    if (!port.empty()) conn += "Port=" + OdbcAttributeValue(port) + ";";
    conn += "Database=" + OdbcAttributeValue(database) + ";UID=" + OdbcAttributeValue(user) + ";";
    if (SameText(driver, "FreeTDS")) conn += "ClientCharset=UTF-8;";
    // The client demands no encryption, as the plant's servers have always been reached; a server
    // that requires it still gets it. Driver 18 would otherwise insist on a trusted certificate.
    if (driver.find("ODBC Driver 18") != std::string::npos) conn += "Encrypt=Optional;";
    // The description ends up in logs and error texts, so the password goes into the connection
    // string only.
    def.Description = "driver " + driver + ", server " + server + ", database " + database + ", login " + user;
    conn += "PWD=" + OdbcAttributeValue(params.Get("Password")) + ";";
  }
  def.ConnectionString = conn;
  return def;
}

std::string DriverNamedInConfiguration(const TConfigFile& config) {
  return ReadKey(ConfigKey(kDatabaseDefName, "Driver"),
                 config.StoredText(kDatabaseDefName, "Driver"))
      .Value;
}

namespace {

// The driver named by key "Driver", else the best SQL Server driver installed (said in the log).
std::string ConfiguredDriver(const TConfigFile& config) {
  std::string driver = DriverNamedInConfiguration(config);
  // A configured name is used as written, without a look at the installed drivers; SQLite3 can
  // only be chosen this way.
  if (!driver.empty()) return driver;
  driver = PickSqlServerDriver(InstalledOdbcDrivers());
  if (driver.empty()) {
    LogWarning("No SQL Server ODBC driver is installed (looked for ODBC Driver 18/17 for SQL Server, then " +
               std::string(SystemSqlServerDriver()) + "); trying ODBC Driver 18 for SQL Server");
    // A name is returned even so, which leaves the failure to the opening, where the driver
    // manager's own message is caught.
    return "ODBC Driver 18 for SQL Server";
  }
  LogInfo("Database ODBC driver: " + driver);
  return driver;
}

// The program's "Database" definition, made from the configuration file when it has none yet.
// Throws EDatabaseError "连接数据库(Database)失败!" for settings that make no definition (the reason is
// logged); errors of reading the settings pass.
std::shared_ptr<TOdbcPool> ConfiguredDefinition(TConnectionDefs& definitions, TConfigFile& config) {
  return definitions.Ensure(kDatabaseDefName, [&config]() -> TConnectionDefinition {
    TNameValues params;
    config.LoadDatabaseSettings(params);
    const std::string driver = ConfiguredDriver(config);
    try {
      return MakeDatabaseDefinition(params, driver, config.ProgramFolder());
    } catch (const EDatabaseError& e) {
      LogError(std::string("Database connection failed: ") + e.what());
      throw EDatabaseError(kDatabaseConnectFailed);
    }
  });
}

// Closes the connection and opens it through "Database". Throws the driver's error.
void OpenThroughDefinition(TDbConnection& connection) {
  // Closing first gives back a connection held under an earlier definition. If Open then throws,
  // the connection stays closed but keeps the new name.
  connection.Close();
  connection.SetConnectionDefName(kDatabaseDefName);
  connection.Open();
}

}  // namespace

void DoDatabaseConfig(TDbConnection& connection, TConfigFile& config) {
  // Kept outside the try, since a failure in here has its own logging and text; the pool is held
  // for its description in the message below.
  const std::shared_ptr<TOdbcPool> pool = ConfiguredDefinition(connection.Definitions(), config);
  try {
    OpenThroughDefinition(connection);
  } catch (const std::exception& e) {
    LogError(std::string("Database connection failed (") + pool->Definition().Description + "): " + e.what());
    throw EDatabaseError(kDatabaseConnectFailed);
  }
}

std::string OpenDatabaseAsConfigured(TDbConnection& connection, TConfigFile& config) {
  // The description is copied because the pool pointer is a temporary that ends with this
  // statement.
  const std::string description = ConfiguredDefinition(connection.Definitions(), config)->Definition().Description;
  try {
    OpenThroughDefinition(connection);
  } catch (const std::exception& e) {
    throw EDatabaseError(description + ": " + e.what());
  }
  return description;
}

}  // namespace vestrel
