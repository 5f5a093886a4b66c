// What a query asks of its connection's database: SQL Server runs the texts as written; the SQLite
// stand-in runs them adapted and reads kinds from the declared types.
#include <gtest/gtest.h>

#include <string>

#include "dbutil/Dialect.h"
#include "dbutil/SqliteDialect.h"

namespace vestrel {
namespace {

TEST(Dialect, SqlServerRunsTheTextAsWrittenTheStandInAdaptsIt) {
  const char kBatch[] =
      "if not exists(select 1 from t where k=:K) insert into t (k) values (:K) else update t set v=1 where k=:K";
  const TDialectStatement server = SqlServerDialect().Adapt(kBatch);
  EXPECT_EQ(server.Text, kBatch);
  EXPECT_FALSE(server.IsBatch());
  EXPECT_FALSE(SqlServerDialect().NeedsDeclaredType());
  EXPECT_EQ(SqlServerDialect().KindOf(TFieldKind::String, "decimal(9,2)"), TFieldKind::String);

  const TDialectStatement standIn = SqliteStandInDialect().Adapt(kBatch);
  EXPECT_TRUE(standIn.IsBatch());
  const std::string top = SqliteStandInDialect().Adapt("SELECT TOP 5 a FROM t").Text;
  EXPECT_EQ(top.find("TOP"), std::string::npos) << top;
  EXPECT_NE(top.find("LIMIT 5"), std::string::npos) << top;
  EXPECT_TRUE(SqliteStandInDialect().NeedsDeclaredType());
  EXPECT_EQ(SqliteStandInDialect().KindOf(TFieldKind::String, "decimal(9,2)"), TFieldKind::Decimal);
  EXPECT_EQ(SqliteStandInDialect().KindOf(TFieldKind::String, "varchar(50)"), TFieldKind::String);
  EXPECT_THROW(SqliteStandInDialect().Adapt("SELECT CONVERT(varchar(10), d, 120) FROM t"), EDialectError);
}

}  // namespace
}  // namespace vestrel
