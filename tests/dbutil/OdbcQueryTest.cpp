// The ODBC query against the SQLite plant stand-in: binding, fetching, the drivers' errors, the
// insert-or-update batch.
#include <gtest/gtest.h>

#include "dbutil/OdbcError.h"
#include "dbutil/OdbcQuery.h"
#include "support/PlantDb.h"

namespace vestrel {
namespace {

using test::ExecSql;
using test::OpenPlantDb;

// Writes each value through parameters and finds it again by the same value, so a text damaged on
// the way in, in the comparison or on the way out shows up.
TEST(OdbcQuery, ValuesRoundTripThroughBindAndFetch) {
  auto db = OpenPlantDb();
  ExecSql(*db, "CREATE TABLE rt (id int, v varchar(100), n bigint, f float, b bit)");
  // Quotes, Chinese text, characters that need surrogate pairs in UTF-16, an empty string and a
  // null. The last two stand side by side because they must stay distinct.
  const std::vector<TParamValue> values = {std::string("it's \"quoted\""), std::string("中文 工程名称"),
                                           std::string("𠀀 above U+FFFF 😀"), std::string(), TParamValue()};
  TOdbcQuery insert(*db);
  insert.SetSql("INSERT INTO rt (id, v, n, f, b) VALUES (:ID, :v, :N, :F, :B)");
  for (size_t i = 0; i < values.size(); ++i) {
    // Names match whatever their case: "id" fills :ID and "V" fills :v.
    insert.SetParam("id", static_cast<long long>(i));
    insert.SetParam("V", values[i]);
    // Nine thousand million does not fit in 32 bits, so a parameter or column narrowed to int
    // would change it.
    insert.SetParam("n", 9000000000LL + static_cast<long long>(i));
    insert.SetParam("f", 0.25);
    insert.SetParam("b", i % 2 == 0);
    EXPECT_EQ(insert.Execute(), 1);
  }
  TOdbcQuery select(*db);
  // A repeated marker takes one value at each place.
  select.SetSql("SELECT v, n, f, b FROM rt WHERE id=:id AND (v=:V OR :v IS NULL)");
  for (size_t i = 0; i < values.size(); ++i) {
    select.SetParam("ID", static_cast<long long>(i));
    // One call fills both places of the marker. For the null, v=:V is not true of any row, and it
    // is the second half, :v IS NULL, that lets the row through.
    select.SetParam("v", values[i]);
    select.Open();
    ASSERT_FALSE(select.Eof()) << i;
    const TField* v = select.FindField("V");
    ASSERT_NE(v, nullptr);
    if (const auto* text = std::get_if<std::string>(&values[i])) {
      EXPECT_FALSE(v->IsNull);
      EXPECT_EQ(v->Text, *text);
    } else {
      EXPECT_TRUE(v->IsNull);
    }
    EXPECT_EQ(select.Fields()[1].Text, std::to_string(9000000000LL + static_cast<long long>(i)));
    // 0.25 is exact in binary, so comparing for equality is sound here.
    EXPECT_EQ(select.Fields()[2].Float, 0.25);
    EXPECT_EQ(select.Fields()[3].Text, i % 2 == 0 ? "1" : "0");
    select.Next();
    EXPECT_TRUE(select.Eof());
  }
}

TEST(OdbcQuery, ErrorsCarryTheDriversDiagnostic) {
  auto db = OpenPlantDb();
  TOdbcQuery query(*db);
  query.SetSql("SELECT * FROM cpGongChengKH WHERE GCKH_ID=:ID");
  // A marker without a value is an error when the query is opened; it is not sent as null.
  EXPECT_THROW(query.Open(), EDatabaseError);  // no value for :ID
  query.SetSql("SELECT * FROM NoSuchTable");
  try {
    query.Open();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("NoSuchTable"), std::string::npos) << e.what();
  }
  // A failed Open leaves the query closed, even though the object was used before.
  EXPECT_FALSE(query.Active());
}

TEST(OdbcQuery, InsertOrUpdateBatchOnTheStandIn) {
  auto db = OpenPlantDb();
  const std::string sql =
      "if not exists(SELECT 1 FROM cpGongChengKH with(Nolock) WHERE GCKH_ID=:GCKH_ID OR (GCKH_工程名称=:GCKH_工程名称)) "
      "INSERT INTO cpGongChengKH (GCKH_ID,GCKH_工程名称,GCKH_编号) VALUES (:GCKH_ID,:GCKH_工程名称,:GCKH_编号) "
      "else UPDATE cpGongChengKH SET GCKH_编号=:GCKH_编号 WHERE (GCKH_ID=:GCKH_ID OR GCKH_工程名称=:GCKH_工程名称) ";
  TOdbcQuery query(*db);
  // The first round finds no row and inserts {K1} with code A1. The second has a new id, {K2}, but
  // the same project name, so the condition matches and the update runs: the code becomes B2 and
  // the id stays {K1}.
  for (const char* code : {"A1", "B2"}) {
    query.SetSql(sql);
    query.SetParam("GCKH_ID", std::string(code) == "A1" ? "{K1}" : "{K2}");
    query.SetParam("GCKH_工程名称", "一号楼");
    query.SetParam("GCKH_编号", code);
    EXPECT_EQ(query.Execute(), 1);
  }
  EXPECT_EQ(test::ScalarText(*db, "SELECT GCKH_ID || '/' || GCKH_编号 FROM cpGongChengKH"), "{K1}/B2");
  EXPECT_EQ(test::ScalarText(*db, "SELECT count(*) FROM cpGongChengKH"), "1");
  EXPECT_FALSE(db->InTransaction());
}

TEST(OdbcQuery, AFailedBatchIsRolledBack) {
  auto db = OpenPlantDb();
  ExecSql(*db, "CREATE TABLE b (k varchar(10), v int)");
  ExecSql(*db, "INSERT INTO b VALUES ('x', 1)");
  ExecSql(*db, "CREATE TABLE side (n int)");
  // The update of the batch fails after a trigger of its own statement wrote elsewhere.
  ExecSql(*db, "CREATE TRIGGER refuse BEFORE UPDATE ON b BEGIN INSERT INTO side VALUES (1); "
               "SELECT RAISE(ABORT, 'refused'); END");
  TOdbcQuery query(*db);
  query.SetSql("if not exists(select 1 from b where k=:k) insert into b (k, v) values (:k, 2) "
               "else update b set v=2 where k=:k");
  // The key exists already, so the batch takes its update branch and sets off the trigger.
  query.SetParam("k", std::string("x"));
  EXPECT_THROW(query.Execute(), EDatabaseError);
  EXPECT_FALSE(db->InTransaction());
  EXPECT_EQ(test::ScalarText(*db, "SELECT v FROM b"), "1");
  // The trigger's own insert must be gone too, not just the change to b.
  EXPECT_EQ(test::ScalarText(*db, "SELECT count(*) FROM side"), "0");
}

TEST(OdbcQuery, ALockedStandInDatabaseIsTheDriversError) {
  auto db = OpenPlantDb();
  ExecSql(*db, "CREATE TABLE l (v int)");
  // Another program holds the database: statements wait for the busy time-out, then fail with the
  // driver's diagnostic, which the operations log.
  auto holder = OpenPlantDb();
  // Takes the lock at once and keeps it until the ROLLBACK below, so the other connection cannot
  // write in between.
  ExecSql(*holder, "BEGIN EXCLUSIVE");
  std::string connection = plant::SqliteConnectionString(test::PlantDbPath(), false);
  // 13 is the length of "Timeout=10000". If the connection string stops containing that text, find
  // returns npos and replace throws, so the test cannot quietly run with the long wait.
  connection.replace(connection.find("Timeout=10000"), 13, "Timeout=200");
  TOdbcConnection waiting(connection, 5, TSqlDialect::Sqlite);
  try {
    ExecSql(waiting, "INSERT INTO l VALUES (1)");
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("locked"), std::string::npos) << e.what();
  }
  ExecSql(*holder, "ROLLBACK");
  // The same connection works once the lock is gone. The count of 1 then shows that the refused
  // insert left nothing behind.
  ExecSql(waiting, "INSERT INTO l VALUES (1)");
  EXPECT_EQ(test::ScalarText(*db, "SELECT count(*) FROM l"), "1");
}

}  // namespace
}  // namespace vestrel
