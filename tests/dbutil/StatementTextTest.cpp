/*
 * Checks the SQL text builders by comparing whole strings, so spacing, letter case and parentheses
 * are all part of what is pinned. No database is involved. The GUID test can only check shape and
 * difference, since the value is new on each call.
 */
#include <regex>
#include <vector>

#include <gtest/gtest.h>

#include "dbutil/StatementText.h"

namespace vestrel {
namespace {

TEST(StatementBuilders, Select) {
  const struct {
    const char* fields;
    const char* table;
    // Expected in upper case throughout, quoted literals included ('ab1' becomes 'AB1'). Text that
    // starts with order by or group by, even after blanks, gets no WHERE.
    const char* where;
    // Appended after a space with its case kept; an empty table drops both this and the condition.
    const char* other;
    const char* sql;
  } cases[] = {
      {"*", "cpGongChengKH with(Nolock)", "GCKH_合同号='ab1'", "",
       "SELECT * FROM cpGongChengKH with(Nolock) WHERE GCKH_合同号='AB1'"},
      {"f", "t", "a = null and b=NULL", "", "SELECT f FROM t WHERE A IS NULL AND B=NULL"},
      {"f", "t", "x <= null", "", "SELECT f FROM t WHERE X <IS NULL"},
      {"f", "t", "order by X", "", "SELECT f FROM t ORDER BY X"},
      {"f", "t", "  group by a", "", "SELECT f FROM t   GROUP BY A"},
      {"f", "t", "", "order by Tsk_MTM", "SELECT f FROM t order by Tsk_MTM"},
      {"f", "t", "", "", "SELECT f FROM t"},
      {"f  ", "", "a=1", "x", "SELECT f  "},
      {"top 50 a", "t", "id=:gckh_id", "order by a", "SELECT top 50 a FROM t WHERE ID=:GCKH_ID order by a"},
  };
  for (const auto& c : cases) EXPECT_EQ(SelectSql(c.fields, c.table, c.where, c.other), c.sql) << c.where;
  EXPECT_EQ(ExistsSql("t", ""), "SELECT 1 FROM t");
  EXPECT_EQ(ExistsSql("t", "a=:a"), "SELECT 1 FROM t WHERE A=:A");
}

TEST(StatementBuilders, InsertUpdateAndCombinations) {
  EXPECT_EQ(InsertSql("t", "a,b", ":a,:b"), "INSERT INTO t (a,b) VALUES (:a,:b) ");
  EXPECT_EQ(UpdateSql("t", "a=,b=1", "id=:id"), "UPDATE t SET a=null,b=1 WHERE (id=:id) ");
  EXPECT_EQ(UpdateSql("t", "a=,b=,c=1", ""), "UPDATE t SET a=null,b=,c=1 ");
  EXPECT_EQ(AndSql("x=1", "y=2"), "(x=1) and (y=2)");
  EXPECT_EQ(AndSql("", "y=2"), "y=2");
  EXPECT_EQ(AndSql("x=1", ""), "x=1");
  EXPECT_EQ(AndSql("", ""), "");
  // Both operands are wrapped whenever neither is empty, so a combined condition can be nested
  // without changing its grouping.
  EXPECT_EQ(AndSql(AndSql("x=1", "y=2"), "z=3"), "((x=1) and (y=2)) and (z=3)");
  EXPECT_EQ(OrSql("x=1", "y=2"), "(x=1) or (y=2)");
}

TEST(StatementBuilders, GuidsAreNewBracedUpperCase) {
  const std::regex shape(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\})");
  const std::string a = GenerateGUID();
  const std::string b = GenerateGUID();
  EXPECT_TRUE(std::regex_match(a, shape)) << a;
  EXPECT_TRUE(std::regex_match(b, shape)) << b;
  EXPECT_NE(a, b);
  // Version 4, RFC 4122 variant.
  EXPECT_EQ(a[15], '4');
  // The opening brace is a[0], so a[20] is the first digit of the fourth group.
  EXPECT_NE(std::string("89AB").find(a[20]), std::string::npos) << a;
}

}  // namespace
}  // namespace vestrel
