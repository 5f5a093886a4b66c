// A session's connection: left alone while open, reopened from its definition once closed.
#include <gtest/gtest.h>

#include "dbutil/DatabaseConfig.h"
#include "dbutil/DbConnection.h"
#include "support/PlantDb.h"
#include "support/TestEnv.h"

namespace vestrel {
namespace {

TEST(ReopenIfClosed, OpenConnectionIsLeftAloneAClosedOneIsReopened) {
  test::UsePlantDbAsDatabase();
  TDbConnection db(test::State().Connections());
  db.SetConnectionDefName(kDatabaseDefName);
  EXPECT_TRUE(ReopenIfClosed(db));
  TOdbcConnection* first = &db.Odbc();
  EXPECT_TRUE(ReopenIfClosed(db));
  EXPECT_EQ(&db.Odbc(), first);
  // Closed (the connection given back to the pool): ReopenIfClosed opens it again and it serves.
  db.Close();
  ASSERT_FALSE(db.Connected());
  EXPECT_TRUE(ReopenIfClosed(db));
  EXPECT_TRUE(db.Connected());
  EXPECT_EQ(test::ScalarText(db.Odbc(), "SELECT 1"), "1");
}

}  // namespace
}  // namespace vestrel
