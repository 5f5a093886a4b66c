// A fresh SQLite plant database in the test's folder, reached through ODBC like the real one.
#pragma once

#include <memory>
#include <string>

#include "PlantSchema.h"
#include "dbutil/DatabaseConfig.h"
#include "dbutil/OdbcPool.h"
#include "dbutil/OdbcQuery.h"
#include "os/ExePath.h"
#include "support/TestEnv.h"

namespace vestrel::test {

// The path of the test's plant database ("plant.db" in the test folder), made with the six tables
// at first call.
// Whether this test's plant database has been made (the test run resets it between tests).
inline bool& PlantDbMade() {
  static bool made = false;
  return made;
}

inline std::string PlantDbPath() {
  const std::string path = PathToUtf8(TestFolder() / "plant.db");
  bool& made = PlantDbMade();
  if (!made) {
    plant::CreatePlantDatabase(path);
    made = true;
  }
  return path;
}

// Registers the "Database" definition of the program state (the test's own unless given) on the
// test's plant database.
inline std::shared_ptr<TOdbcPool> UsePlantDbAsDatabase(TProgramState& state = State()) {
  const std::string path = PlantDbPath();
  return state.Connections().Ensure(kDatabaseDefName, [&] {
    TNameValues params;
    params.Set("Database", path);
    return MakeDatabaseDefinition(params, "SQLite3", test::TestFolder());
  });
}

// A direct connection to the test's plant database, for fixtures and checks.
inline std::unique_ptr<TOdbcConnection> OpenPlantDb() {
  return std::make_unique<TOdbcConnection>(plant::SqliteConnectionString(PlantDbPath(), false), 10,
                                           TSqlDialect::Sqlite);
}

// Runs one statement with no parameters.
inline void ExecSql(TOdbcConnection& connection, const std::string& sql) {
  TOdbcQuery query(connection);
  query.SetSql(sql);
  query.Execute();
}

// The first column of the first row as text ("" when there is no row or it is NULL).
inline std::string ScalarText(TOdbcConnection& connection, const std::string& sql) {
  TOdbcQuery query(connection);
  query.SetSql(sql);
  query.Open();
  return query.Eof() ? std::string() : query.Fields()[0].Text;
}

}  // namespace vestrel::test
