// Marker rewriting and the SQLite stand-in's dialect, on the statement shapes the program emits.
#include <gtest/gtest.h>

#include "dbutil/SqlMarkers.h"
#include "dbutil/SqliteDialect.h"
#include "dbutil/StatementText.h"

namespace vestrel {
namespace {

// The rewriter replaces each named marker by the "?" that ODBC understands and lists the names in
// order of appearance, so values can be bound by position.
TEST(SqlMarkers, RewritesNamesOfAnyScriptOutsideLiteralsAndComments) {
  struct TCase {
    const char* Sql;
    const char* Text;
    std::vector<std::string> Names;
  };
  // ASCII letters in names are turned to upper case, so :x and :X are one parameter, yet it is
  // listed twice because it fills two places. A full-width comma ends a name, "::" does not start
  // one, and a literal that is not closed runs to the end of the text.
  const TCase cases[] = {
      {"INSERT INTO t (a,b) VALUES (:GCKH_ID,:gckh_建档日期)", "INSERT INTO t (a,b) VALUES (?,?)",
       {"GCKH_ID", "GCKH_建档日期"}},
      {"WHERE a=':x' and b=:x and c=\":y\" -- :z\n and d=:X", "WHERE a=':x' and b=? and c=\":y\" -- :z\n and d=?",
       {"X", "X"}},
      {"a=:名称，b=:k1)", "a=?，b=?)", {"名称", "K1"}},
      {"it''s ':' then x::int /* :c */ :1", "it''s ':' then x::int /* :c */ ?", {"1"}},
      {"s='unclosed :x", "s='unclosed :x", {}},
  };
  for (const TCase& c : cases) {
    const TMarkedSql marked = RewriteMarkers(c.Sql);
    EXPECT_EQ(marked.Text, c.Text) << c.Sql;
    // There must be as many names as question marks in the same order, or values would be bound to
    // the wrong places.
    EXPECT_EQ(marked.Names, c.Names) << c.Sql;
  }
}

// Expected texts are compared to the character, including the blanks that a removed hint leaves
// behind.
TEST(SqliteDialect, AdaptsTheSelectionsOfThePushes) {
  struct TCase {
    std::string Sql;
    std::string Expected;
  };
  // In the first case "top 20" moves to the end as LIMIT 20, isnull becomes ifnull and CONVERT
  // with style 23 becomes date(). An IN turned into EXISTS moves its left side into the subquery,
  // which is why that side must be qualified: a bare k would there mean u's own k, and k=k holds
  // for every row with a value. After NOT the two also differ, since IN can be null where EXISTS
  // is false. Text inside literals is not touched.
  const TCase cases[] = {
      {SelectSql("top 20 P.TSK_ID",
                      "CPPressure P with(nolock) left join cpShengChanRW SCRW with(nolock) on SCRW.SCRW_ID=P.SCRW_ID",
                      "isnull(Tsk_ISUP,0)=1 and CONVERT(varchar(10),TSK_CXRQ,23)>='2026-06-15'", "order by Tsk_MTM"),
       "SELECT P.TSK_ID FROM CPPressure P  left join cpShengChanRW SCRW  on SCRW.SCRW_ID=P.SCRW_ID WHERE "
       "ifnull(TSK_ISUP,0)=1 AND date(TSK_CXRQ)>='2026-06-15' order by Tsk_MTM LIMIT 20"},
      {"SELECT top 20 PM.* FROM CPPressure_M PM with(Nolock) WHERE PM.TSK_ID IN (SELECT TSK_ID FROM CPPRESSURE "
       "WITH(NOLOCK) WHERE TSK_ISUP=2)",
       "SELECT PM.* FROM CPPressure_M PM  WHERE EXISTS (SELECT 1 FROM CPPRESSURE   WHERE ( TSK_ISUP=2) AND TSK_ID=PM.TSK_ID) LIMIT 20"},
      // Only "identifier IN (SELECT column FROM ... WHERE ...)" becomes a per-row lookup; markers stay.
      {"SELECT a FROM t WHERE x NOT IN (SELECT y FROM u WHERE z=1) AND b IN ('1','2') AND c IN (SELECT d FROM v)",
       "SELECT a FROM t WHERE x NOT IN (SELECT y FROM u WHERE z=1) AND b IN ('1','2') AND c IN (SELECT d FROM v)"},
      {"SELECT a FROM t WHERE t.x in (select u.y from u where u.z=:Z order by u.y) or t.k in (select y from u where z=:Z)",
       "SELECT a FROM t WHERE t.x in (select u.y from u where u.z=:Z order by u.y) or EXISTS (SELECT 1 FROM u  WHERE ( "
       "z=:Z) AND y=t.k)"},
      // Left as they are: an unqualified or captured left side, a value position, NOT before it.
      {"SELECT a FROM t WHERE k IN (SELECT k FROM u WHERE z=1) AND u.k IN (SELECT k FROM u WHERE z=1) AND "
       "x.k IN (SELECT k FROM u x WHERE z=1) AND NOT (t.k IN (SELECT k FROM u WHERE z=1)) AND "
       "t.k IN (SELECT k FROM u WHERE z=1) = 1",
       "SELECT a FROM t WHERE k IN (SELECT k FROM u WHERE z=1) AND u.k IN (SELECT k FROM u WHERE z=1) AND "
       "x.k IN (SELECT k FROM u x WHERE z=1) AND NOT (t.k IN (SELECT k FROM u WHERE z=1)) AND "
       "t.k IN (SELECT k FROM u WHERE z=1) = 1"},
      {"SELECT (SELECT top 1 a FROM t ORDER BY a) x, LEFT(GKSC.规格标号,3) PowerLevel FROM u",
       "SELECT (SELECT a FROM t ORDER BY a LIMIT 1) x, substr(GKSC.规格标号,1,3) PowerLevel FROM u"},
      {"SELECT 'with(nolock) top 5 isnull(' a, N'中' b, left (x, 2) c FROM t",
       "SELECT 'with(nolock) top 5 isnull(' a, '中' b, substr(x,1, 2) c FROM t"},
      {"UPDATE CPPressure_M with(Rowlock) SET IsUpLoad=1 WHERE ((TSKM_ID=:K0) or (TSKM_ID=:K1)) ",
       "UPDATE CPPressure_M  SET IsUpLoad=1 WHERE ((TSKM_ID=:K0) or (TSKM_ID=:K1)) "},
      {"SELECT case when g like 'M%%' then :PRODUCTIONNUM1A when u=1 then :PRODUCTIONNUM1 else "
       "CAST(GKSC.UNIT AS varchar(10)) end ProductionNum FROM t left join s on a=b",
       "SELECT case when g like 'M%%' then :PRODUCTIONNUM1A when u=1 then :PRODUCTIONNUM1 else "
       "CAST(GKSC.UNIT AS varchar(10)) end ProductionNum FROM t left join s on a=b"},
  };
  for (const TCase& c : cases) {
    const TDialectStatement adapted = AdaptForSqlite(c.Sql);
    // A single statement leaves its result in Text; the three separate parts are for batches.
    EXPECT_FALSE(adapted.IsBatch());
    EXPECT_EQ(adapted.Text, c.Expected) << c.Sql;
  }
}

TEST(SqliteDialect, SplitsTheInsertOrUpdateBatch) {
  // The condition has "or" and "and" in lower case, which makes visible below where it is taken
  // over unchanged.
  const std::string where = "GCKH_ID=:GCKH_ID or (GCKH_工程名称=:GCKH_工程名称 and GCKH_施工单位=:GCKH_施工单位)";
  // Built with the same helpers that supply statement texts elsewhere, so a change in their
  // wording that the splitter cannot follow shows up here.
  const std::string sql = "if not exists(" + ExistsSql("cpGongChengKH", where) + ") " +
                          InsertSql("cpGongChengKH", "GCKH_ID,ISVESTREL", ":GCKH_ID,:ISVESTREL") + " else " +
                          UpdateSql("cpGongChengKH", "ISVESTREL=:ISVESTREL", where);
  const TDialectStatement adapted = AdaptForSqlite(sql);
  // Stops here if the text was not recognised as a batch, since the three parts checked next would
  // then mean nothing.
  ASSERT_TRUE(adapted.IsBatch());
  // The existence test has the condition with upper-case OR and AND, while the update further down
  // keeps it as given and puts it in parentheses.
  EXPECT_EQ(adapted.Exists,
            "SELECT 1 FROM cpGongChengKH WHERE GCKH_ID=:GCKH_ID OR (GCKH_工程名称=:GCKH_工程名称 AND "
            "GCKH_施工单位=:GCKH_施工单位)");
  // Markers keep their names in all three parts, so each statement can be bound from the same set
  // of values.
  EXPECT_EQ(adapted.Insert, "INSERT INTO cpGongChengKH (GCKH_ID,ISVESTREL) VALUES (:GCKH_ID,:ISVESTREL)");
  EXPECT_EQ(adapted.Update, "UPDATE cpGongChengKH SET ISVESTREL=:ISVESTREL WHERE (" + where + ")");
}

TEST(SqliteDialect, RefusesWhatItCannotTranslate) {
  // Close neighbours of forms that are translated: style 120 instead of 23, a target type other
  // than varchar, a length that is no number, TOP in parentheses, a hint other than nolock.
  // Dropping a hint with a "?" in it would also shift the values of the markers after it. A batch
  // needs "if not exists", then an insert, then an else with an update; one with a part missing or
  // exchanged is refused as a whole.
  for (const char* sql : {"SELECT CONVERT(varchar(10),d,120) FROM t", "SELECT CONVERT(int,d) FROM t",
                          "SELECT CONVERT(varchar(1?0),d,23) FROM t", "SELECT CONVERT(varchar(),d,23) FROM t",
                          "SELECT a FROM t with(nolock ?) WHERE b=?",
                          "SELECT top (5) a FROM t", "SELECT a FROM t with(index(ix))", "SELECT GETDATE()",
                          "if exists(SELECT 1) UPDATE t SET a=1", "if not exists(SELECT 1) UPDATE t SET a=1 else UPDATE t SET a=2",
                          "if not exists(SELECT 1) INSERT INTO t VALUES (1)"}) {
    // The error comes from the translation itself, before any database is involved, and the
    // streamed text tells which statement was let through.
    EXPECT_THROW(AdaptForSqlite(sql), EDialectError) << sql;
  }
}

}  // namespace
}  // namespace vestrel
