// The "Database" definition: made once from the configuration file, drivers, the stand-in's file,
// and every failure to connect turned into the one error text.
#include <gtest/gtest.h>

#include <chrono>

#include "config/ProfileFile.h"
#include "dbutil/OdbcError.h"
#include "errors/ConvertError.h"
#include "support/PlantDb.h"
#include "support/TakenPort.h"
#include "sync/PlatformSession.h"

namespace vestrel {
namespace {

// Puts a whole new file in place of the old one, so a key left out here is missing afterwards,
// even one that an earlier DoDatabaseConfig call wrote back.
void GivenDatabaseSection(const std::string& lines) {
  test::WriteBytes(test::State().Config().ConfigFileName(), "[Database]\r\n" + lines);
}

std::string StoredKey(const std::string& key) { return ReadProfileText(test::State().Config().ConfigFileName(), "Database", key, "<none>"); }

TEST(DoDatabaseConfig, OpensTheStandInFileRelativeToTheProgramAndWritesTheDefaults) {
  test::PlantDbPath();  // plant.db in the program's folder
  GivenDatabaseSection("Driver=SQLite3\r\nDbName=plant.db\r\nPassword=secret\r\n");
  TPlatformSession session{test::State()};
  DoDatabaseConfig(session.PlantDb, test::State().Config());
  ASSERT_TRUE(session.PlantDb.Connected());
  TOdbcQuery query(session.PlantDb.Odbc());
  query.SetSql("SELECT count(*) FROM cpGongChengKH with(nolock)");
  query.Open();
  EXPECT_EQ(query.Fields()[0].Text, "0");
  EXPECT_EQ(StoredKey("Server"), "127.0.0.1");
  EXPECT_EQ(StoredKey("UserName"), "sa");
  // For the six letters of "secret" that makes 15 characters: the plain password has been replaced
  // in the file by its stored form.
  EXPECT_EQ(StoredKey("Password").size(), 1 + 2 + 2 * 6);  // "#" + start value + 2 per character
  EXPECT_EQ(StoredKey("Driver"), "SQLite3");

  // Later calls only connect: the file is not read again.
  GivenDatabaseSection("Driver=SQLite3\r\nDbName=elsewhere.db\r\n");
  TPlatformSession second{test::State()};
  DoDatabaseConfig(second.PlantDb, test::State().Config());
  EXPECT_TRUE(second.PlantDb.Connected());
  // The section just written has no password, and the second call added none: it neither read nor
  // completed the file. Had it used elsewhere.db, the connection above would have failed.
  EXPECT_EQ(StoredKey("Password"), "<none>");
}

TEST(DoDatabaseConfig, AMissingStandInFileFailsWithoutCreatingIt) {
  GivenDatabaseSection("Driver=SQLite3\r\nDbName=missing.db\r\n");
  test::TLogWatch log;
  TPlatformSession session{test::State()};
  try {
    DoDatabaseConfig(session.PlantDb, test::State().Config());
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "连接数据库(Database)失败!");
  }
  // SQLite by default creates a database file that it is asked to open. A mistyped name would then
  // give an empty database instead of an error, so the absence of the file is checked as well.
  EXPECT_FALSE(std::filesystem::exists(test::TestFolder() / "missing.db"));
  EXPECT_FALSE(session.PlantDb.Connected());
  // The definition stays: ReopenIfClosed retries the connection and lets its error through.
  EXPECT_NE(test::State().Connections().Find(kDatabaseDefName), nullptr);
  EXPECT_THROW(ReopenIfClosed(session.PlantDb), EDatabaseError);
  const auto lines = log.Lines();
  ASSERT_FALSE(lines.empty());
  // With start position 0, rfind matches at the beginning of the line or nowhere, so this is a
  // prefix test. The path that follows depends on the machine and is left out.
  EXPECT_EQ(lines.back().rfind("ERROR Database connection failed (driver SQLite3, database file ", 0), 0) << lines.back();
}

TEST(DoDatabaseConfig, AClosedSqlServerPortFailsFastWithoutLoggingThePassword) {
  const unsigned short port = test::ClosedLoopbackPort();
  // The port follows the host after a comma, as SQL Server writes it. The semicolon in the
  // password would end the value in a connection string if it were not quoted.
  GivenDatabaseSection("Driver=FreeTDS\r\nServer=127.0.0.1," + std::to_string(port) +
                       "\r\nUserName=sa\r\nPassword=Pa55;word\r\nDbName=CorvaneCon\r\n");
  test::TLogWatch log;
  TPlatformSession session{test::State()};
  const auto start = std::chrono::steady_clock::now();
  try {
    DoDatabaseConfig(session.PlantDb, test::State().Config());
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "连接数据库(Database)失败!");
  }
  // A generous upper bound on the failed attempt: it catches a connect that hangs without tying
  // the test to the speed of the machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  bool logged = false;
  for (const std::string& line : log.Lines()) {
    // Looks for the part before the semicolon, so a password cut off at that character would be
    // noticed too.
    EXPECT_EQ(line.find("Pa55"), std::string::npos) << line;
    // Other lines may be logged around the failure, so one line that names both driver and server
    // is enough, wherever it stands.
    logged = logged || line.find("driver FreeTDS, server 127.0.0.1," + std::to_string(port)) != std::string::npos;
  }
  EXPECT_TRUE(logged);
}

TEST(DoDatabaseConfig, AMalformedStoredPasswordFailsBeforeConnectingAndRegistersNothing) {
  // A stored password is "#", two characters of start value and two for each character of the
  // text. "#1" has the mark but half a start value, so it cannot be decoded.
  GivenDatabaseSection("Driver=SQLite3\r\nDbName=plant.db\r\nPassword=#1\r\n");
  TPlatformSession session{test::State()};
  EXPECT_THROW(DoDatabaseConfig(session.PlantDb, test::State().Config()), EConvertError);
  // Unlike a failed connection, which leaves its definition behind, a password that cannot be read
  // stops the call before anything is registered.
  EXPECT_EQ(test::State().Connections().Find(kDatabaseDefName), nullptr);
}

TEST(DatabaseDefinition, DriverChoiceAndQuotedValues) {
  // The place in the list does not decide: driver 17 wins here although FreeTDS comes before it,
  // and below 18 wins over a 17 listed first. With no suitable driver the result is empty, not an
  // error.
  EXPECT_EQ(PickSqlServerDriver({"SQLite3", "FreeTDS", "ODBC Driver 17 for SQL Server"}),
            "ODBC Driver 17 for SQL Server");
  EXPECT_EQ(PickSqlServerDriver({"SQLite3", "ODBC Driver 17 for SQL Server", "ODBC Driver 18 for SQL Server"}),
            "ODBC Driver 18 for SQL Server");
  EXPECT_EQ(PickSqlServerDriver({"SQLite3"}), "");
#ifndef _WIN32
  EXPECT_EQ(PickSqlServerDriver({"SQLite3", "freetds"}), "freetds");
#endif

  TNameValues params;
  params.Set("Server", "db.plant,1433");
  params.Set("User_Name", "sa");
  // Both special characters are here on purpose. The semicolon forces the value into braces, and
  // the closing brace inside it has to be doubled, which gives {p;w}}d}.
  params.Set("Password", "p;w}d");
  params.Set("Database", "Corvane;Con");
  const TConnectionDefinition def = MakeDatabaseDefinition(params, "ODBC Driver 18 for SQL Server", test::TestFolder());
  EXPECT_EQ(def.ConnectionString,
            "Driver={ODBC Driver 18 for SQL Server};Server=db.plant,1433;Database={Corvane;Con};UID=sa;"
            "Encrypt=Optional;PWD={p;w}}d};");
  EXPECT_EQ(def.Description.find("p;w"), std::string::npos);
  // FreeTDS gets host and port as separate entries: "db.plant,1433" becomes Server=db.plant and
  // Port=1433, where the Microsoft driver keeps the comma form.
  EXPECT_EQ(MakeDatabaseDefinition(params, "FreeTDS", test::TestFolder()).ConnectionString,
            "Driver={FreeTDS};Server=db.plant;Port=1433;Database={Corvane;Con};UID=sa;ClientCharset=UTF-8;"
            "PWD={p;w}}d};");
  // The driver name stands in braces as well. A "}" inside it would close them early and turn the
  // rest into a PWD entry of its own, so such a name is refused.
  EXPECT_THROW(MakeDatabaseDefinition(params, "x};PWD=y", test::TestFolder()), EDatabaseError);
}

}  // namespace
}  // namespace vestrel
