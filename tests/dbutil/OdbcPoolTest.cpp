// The connection pool against the SQLite plant stand-in: bounded, and what comes back is clean.
#include <gtest/gtest.h>

#include <thread>

#include "dbutil/OdbcError.h"
#include "dbutil/OdbcPool.h"
#include "support/PlantDb.h"

namespace vestrel {
namespace {

using test::ExecSql;
using test::OpenPlantDb;

// A pool of at most two connections to the stand-in plant that waits that long for one to come back.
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

}  // namespace
}  // namespace vestrel
