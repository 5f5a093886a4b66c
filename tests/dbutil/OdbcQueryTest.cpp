// The ODBC layer against the SQLite plant stand-in: binding, fetching, column kinds, the record-set
// rows of the payloads, the insert-or-update batch and the pool.
#include <gtest/gtest.h>

#include <thread>

#include "dbutil/OdbcError.h"
#include "dbutil/OdbcPool.h"
#include "dbutil/UlmaraCommand.h"
#include "support/PlantDb.h"

namespace vestrel {
namespace {

using test::ExecSql;
using test::OpenPlantDb;

TEST(OdbcQuery, ValuesRoundTripThroughBindAndFetch) {
  auto db = OpenPlantDb();
  ExecSql(*db, "CREATE TABLE rt (id int, v varchar(100), n bigint, f float, b bit)");
  const std::vector<TParamValue> values = {std::string("it's \"quoted\""), std::string("中文 工程名称"),
                                           std::string("𠀀 above U+FFFF 😀"), std::string(), TParamValue()};
  TOdbcQuery insert(*db);
  insert.SetSql("INSERT INTO rt (id, v, n, f, b) VALUES (:ID, :v, :N, :F, :B)");
  for (size_t i = 0; i < values.size(); ++i) {
    insert.SetParam("id", static_cast<long long>(i));
    insert.SetParam("V", values[i]);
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
  EXPECT_THROW(query.Open(), EDatabaseError);  // no value for :ID
  query.SetSql("SELECT * FROM NoSuchTable");
  try {
    query.Open();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("NoSuchTable"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(query.Active());
}

TEST(DataToJson, EveryColumnKindWithNulls) {
  auto db = OpenPlantDb();
  ExecSql(*db, "CREATE TABLE k (t varchar(20), c char(6), m text, i int, g bigint, d decimal(12,4), bo bit, "
               "dt date, ts datetime, tm time, f float, bin varbinary(10), blb blob)");
  ExecSql(*db, "INSERT INTO k VALUES ('中文', 'ab    ', 'long text', 42, 9000000000, 12.50, 1, '2024-03-01', "
               "'2024-03-05 08:09:10.123', '08:09:10', 0.1, x'01', x'0203')");
  ExecSql(*db, "INSERT INTO k VALUES (NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)");
  ExecSql(*db, "INSERT INTO k (i, d, ts) VALUES (-7, 100, '2024-03-01 00:00:00.000')");
  ExecSql(*db, "INSERT INTO k (i, d, ts) VALUES (3, 0.1, '2024-03-01 00:00:00.500')");
  TOdbcQuery query(*db);
  query.SetSql("SELECT t, c, m, i, g BigValue, d, bo, dt, ts, tm, f, bin, blb FROM k");
  query.Open();
  EXPECT_EQ(query.Fields()[5].Kind, TFieldKind::Decimal);  // reported as SQL Server reports decimals
  EXPECT_EQ(WriteCompactJson(DataToJson(query)),
            "[{\"t\":\"\\u4E2D\\u6587\",\"c\":\"ab\",\"m\":\"long text\",\"i\":42,\"BigValue\":9000000000,\"d\":12.5,"
            "\"bo\":true,\"dt\":\"2024-03-01\",\"ts\":\"2024-03-05 08:09:10\",\"tm\":\"1899-12-30 08:09:10\","
            "\"f\":0.1,\"bin\":0,\"blb\":false},"
            "{\"t\":\"\",\"c\":\"\",\"m\":\"\",\"i\":0,\"BigValue\":0,\"d\":0,\"bo\":false,\"f\":0,\"bin\":0,"
            "\"blb\":false},"
            "{\"t\":\"\",\"c\":\"\",\"m\":\"\",\"i\":-7,\"BigValue\":0,\"d\":100,\"bo\":false,\"ts\":\"2024-03-01\","
            "\"f\":0,\"bin\":0,\"blb\":false},"
            "{\"t\":\"\",\"c\":\"\",\"m\":\"\",\"i\":3,\"BigValue\":0,\"d\":0.1,\"bo\":false,"
            "\"ts\":\"2024-03-01 00:00:00\",\"f\":0,\"bin\":0,\"blb\":false}]");
  EXPECT_TRUE(query.Eof());
}

TEST(DataToJson, WorkedExampleAndAnUnreadableDate) {
  auto db = OpenPlantDb();
  ExecSql(*db, "CREATE TABLE w (RegNum varchar(20), Yield decimal(10,2), ProductionDate datetime, "
               "FormingDate datetime, CheckDate date, After int)");
  ExecSql(*db, "INSERT INTO w VALUES (NULL, 12.50, '2024-03-05 08:09:10', '2024-03-01 00:00:00', NULL, 1)");
  ExecSql(*db, "INSERT INTO w VALUES ('HT-2', 3.00, 'yesterday 08:00', '2024-03-01', NULL, 2)");
  test::TLogWatch log;
  TOdbcQuery query(*db);
  query.SetSql("SELECT * FROM w");
  query.Open();
  EXPECT_EQ(WriteCompactJson(DataToJson(query)),
            "[{\"RegNum\":\"\",\"Yield\":12.5,\"ProductionDate\":\"2024-03-05 08:09:10\",\"FormingDate\":\"2024-03-01\","
            "\"After\":1},{\"RegNum\":\"HT-2\",\"Yield\":3}]");
  EXPECT_EQ(log.Lines(), std::vector<std::string>{
                             "INFO 'yesterday 08:00' is not a valid date and time=ProductionDate=yesterday 08:00"});
  TOdbcQuery closed(*db);
  EXPECT_EQ(WriteCompactJson(DataToJson(closed)), "[]");
  query.SetSql("SELECT * FROM w WHERE 1=0");
  query.Open();
  EXPECT_EQ(WriteCompactJson(DataToJson(query)), "[]");
}

TEST(DataToJson, FractionsOfAnyLengthKeepTheRowWhole) {
  // SQL Server's datetime2(7) renders seven fraction digits; the columns after it must still come.
  auto db = OpenPlantDb();
  ExecSql(*db, "CREATE TABLE f (ts datetime, tm time, After int)");
  ExecSql(*db, "INSERT INTO f VALUES ('2024-03-05 08:09:10.1234567', '08:09:10.1234567', 1)");
  ExecSql(*db, "INSERT INTO f VALUES ('2024-03-01 00:00:00.0000000', '00:00:00', 2)");
  ExecSql(*db, "INSERT INTO f VALUES ('2024-03-01 00:00:00.0000001', '23:59:59.999999999', 3)");
  test::TLogWatch log;
  TOdbcQuery query(*db);
  query.SetSql("SELECT ts, tm, After FROM f");
  query.Open();
  EXPECT_EQ(WriteCompactJson(DataToJson(query)),
            "[{\"ts\":\"2024-03-05 08:09:10\",\"tm\":\"1899-12-30 08:09:10\",\"After\":1},"
            "{\"ts\":\"2024-03-01\",\"tm\":\"1899-12-30 00:00:00\",\"After\":2},"
            "{\"ts\":\"2024-03-01 00:00:00\",\"tm\":\"1899-12-30 23:59:59\",\"After\":3}]");
  EXPECT_EQ(log.Lines(), std::vector<std::string>{});
}

TEST(OdbcQuery, InsertOrUpdateBatchOnTheStandIn) {
  auto db = OpenPlantDb();
  const std::string sql =
      "if not exists(SELECT 1 FROM cpGongChengKH with(Nolock) WHERE GCKH_ID=:GCKH_ID OR (GCKH_工程名称=:GCKH_工程名称)) "
      "INSERT INTO cpGongChengKH (GCKH_ID,GCKH_工程名称,GCKH_编号) VALUES (:GCKH_ID,:GCKH_工程名称,:GCKH_编号) "
      "else UPDATE cpGongChengKH SET GCKH_编号=:GCKH_编号 WHERE (GCKH_ID=:GCKH_ID OR GCKH_工程名称=:GCKH_工程名称) ";
  TOdbcQuery query(*db);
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

TConnectionDefinition SmallPool(std::chrono::milliseconds wait) {
  TConnectionDefinition def;
  def.Name = "Small";
  def.ConnectionString = plant::SqliteConnectionString(test::PlantDbPath(), false);
  def.Dialect = TSqlDialect::Sqlite;
  def.PoolMaximumItems = 2;
  def.PoolWait = wait;
  return def;
}

TEST(OdbcPool, BoundedAndWaitsForAConnectionToComeBack) {
  test::OpenPlantDb();
  {
    TOdbcPool pool(SmallPool(std::chrono::milliseconds(1)));
    auto a = pool.Acquire();
    auto b = pool.Acquire();
    EXPECT_EQ(pool.InUse(), 2);
    EXPECT_THROW(pool.Acquire(), EDatabaseError);  // none came back within the wait
  }
  // A connection given back while another thread waits goes to that thread (the wait is a bound
  // for a failing run only).
  TOdbcPool pool(SmallPool(std::chrono::seconds(30)));
  auto a = pool.Acquire();
  auto b = pool.Acquire();
  TOdbcConnection* first = a.get();
  std::thread giveBack([&] { a.reset(); });
  auto c = pool.Acquire();
  giveBack.join();
  EXPECT_EQ(c.get(), first);
  EXPECT_EQ(pool.InUse(), 2);
}

TEST(OdbcPool, AConnectionGivenBackInATransactionIsRolledBack) {
  auto db = OpenPlantDb();
  ExecSql(*db, "CREATE TABLE t (v int)");
  TOdbcPool pool(SmallPool(std::chrono::seconds(30)));
  TOdbcConnection* first = nullptr;
  {
    auto connection = pool.Acquire();
    first = connection.get();
    connection->StartTransaction();
    ExecSql(*connection, "INSERT INTO t VALUES (1)");
  }  // given back with the transaction open
  auto again = pool.Acquire();
  EXPECT_EQ(again.get(), first);
  EXPECT_FALSE(again->InTransaction());
  EXPECT_EQ(test::ScalarText(*again, "SELECT count(*) FROM t"), "0");
}

TEST(OdbcPool, AConnectionTheDriverReportsLostIsReplaced) {
  test::OpenPlantDb();
  TConnectionDefinition def = SmallPool(std::chrono::seconds(30));
  TOdbcConnection* lost = nullptr;
  def.IsAlive = [&lost](TOdbcConnection& connection) { return &connection != lost; };
  TOdbcPool pool(def);
  {
    auto connection = pool.Acquire();
    lost = connection.get();
    // A table only this connection sees tells it apart (a new one may live at the same address).
    ExecSql(*connection, "CREATE TEMP TABLE mine (x int)");
  }
  EXPECT_EQ(pool.InUse(), 0);
  lost = nullptr;  // the next connection made is healthy whatever its address
  auto fresh = pool.Acquire();
  EXPECT_EQ(test::ScalarText(*fresh, "SELECT count(*) FROM sqlite_temp_master WHERE name='mine'"), "0")
      << "a lost connection was handed out again";
  EXPECT_EQ(test::ScalarText(*fresh, "SELECT 1"), "1");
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
  query.SetParam("k", std::string("x"));
  EXPECT_THROW(query.Execute(), EDatabaseError);
  EXPECT_FALSE(db->InTransaction());
  EXPECT_EQ(test::ScalarText(*db, "SELECT v FROM b"), "1");
  EXPECT_EQ(test::ScalarText(*db, "SELECT count(*) FROM side"), "0");
}

TEST(OdbcQuery, ALockedStandInDatabaseIsTheDriversError) {
  auto db = OpenPlantDb();
  ExecSql(*db, "CREATE TABLE l (v int)");
  // Another program holds the database: statements wait for the busy time-out, then fail with the
  // driver's diagnostic, which the operations log.
  auto holder = OpenPlantDb();
  ExecSql(*holder, "BEGIN EXCLUSIVE");
  std::string connection = plant::SqliteConnectionString(test::PlantDbPath(), false);
  connection.replace(connection.find("Timeout=10000"), 13, "Timeout=200");
  TOdbcConnection waiting(connection, 5, TSqlDialect::Sqlite);
  try {
    ExecSql(waiting, "INSERT INTO l VALUES (1)");
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("locked"), std::string::npos) << e.what();
  }
  ExecSql(*holder, "ROLLBACK");
  ExecSql(waiting, "INSERT INTO l VALUES (1)");
  EXPECT_EQ(test::ScalarText(*db, "SELECT count(*) FROM l"), "1");
}

}  // namespace
}  // namespace vestrel
