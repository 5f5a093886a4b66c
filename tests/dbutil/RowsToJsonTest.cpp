#include <gtest/gtest.h>

#include "dbutil/OdbcQuery.h"
#include "dbutil/RowsToJson.h"
#include "errors/ConvertError.h"
#include "support/PlantDb.h"
#include "support/TestEnv.h"

namespace vestrel {
namespace {

using test::ExecSql;
using test::OpenPlantDb;

TEST(NormalizedDateTime, NormalisesOrRefuses) {
  // Missing parts are filled in: a date gets midnight, a time without seconds gets :00, and single
  // digits are padded. Empty text becomes a bare 1900-01-01 with no time. Slashes and two-digit
  // years are refused, and so is 2024-02-30, which has the right shape but is no day of the
  // calendar.
  const struct {
    const char* text;
    const char* normal;  // nullptr: conversion error
  } cases[] = {
      {"", "1900-01-01"},
      {"2024-03-05", "2024-03-05 00:00:00"},
      {"2024-03-05 08:09:10", "2024-03-05 08:09:10"},
      {"2024-3-5 8:09", "2024-03-05 08:09:00"},
      {"2024/03/05", nullptr},
      {"24-03-05", nullptr},
      {"2024-02-30", nullptr},
      {"yesterday", nullptr},
  };
  for (const auto& c : cases) {
    if (c.normal) {
      EXPECT_EQ(NormalizedDateTime(c.text), c.normal) << c.text;
      continue;
    }
    try {
      NormalizedDateTime(c.text);
      // Reached when nothing was thrown. It records the failure without leaving the test, so the
      // remaining cases still run.
      ADD_FAILURE() << c.text;
    } catch (const EConvertError& e) {
      EXPECT_EQ(std::string(e.what()), "'" + std::string(c.text) + "' is not a valid date and time");
    }
  }
}

TEST(RowsToJson, EveryColumnKindWithNulls) {
  auto db = OpenPlantDb();
  ExecSql(*db, "CREATE TABLE k (t varchar(20), c char(6), m text, i int, g bigint, d decimal(12,4), bo bit, "
               "dt date, ts datetime, tm time, f float, bin varbinary(10), blb blob)");
  // The char value is padded to its full width and comes out as "ab". The binary columns hold real
  // bytes, yet they come out as 0 and false, just as they do for null.
  ExecSql(*db, "INSERT INTO k VALUES ('中文', 'ab    ', 'long text', 42, 9000000000, 12.50, 1, '2024-03-01', "
               "'2024-03-05 08:09:10.123', '08:09:10', 0.1, x'01', x'0203')");
  // Nulls differ by kind: texts become "", numbers 0 and bits false, while date, datetime and time
  // columns are left out of the object.
  ExecSql(*db, "INSERT INTO k VALUES (NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)");
  // A datetime at exactly midnight is written as a bare date.
  ExecSql(*db, "INSERT INTO k (i, d, ts) VALUES (-7, 100, '2024-03-01 00:00:00.000')");
  // Half a second past midnight is not midnight: the time part stays and reads 00:00:00, because
  // the fraction itself is dropped.
  ExecSql(*db, "INSERT INTO k (i, d, ts) VALUES (3, 0.1, '2024-03-01 00:00:00.500')");
  TOdbcQuery query(*db);
  // The alias, not the column name, becomes the JSON key.
  query.SetSql("SELECT t, c, m, i, g BigValue, d, bo, dt, ts, tm, f, bin, blb FROM k");
  query.Open();
  EXPECT_EQ(query.Fields()[5].Kind, TFieldKind::Decimal);  // reported as SQL Server reports decimals
  // A time without a date is given the day 1899-12-30. Decimals lose trailing zeros, so 12.50 is
  // written as 12.5, and text outside ASCII is escaped.
  EXPECT_EQ(WriteCompactJson(RowsToJson(query)),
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

TEST(RowsToJson, WorkedExampleAndAnUnreadableDate) {
  auto db = OpenPlantDb();
  ExecSql(*db, "CREATE TABLE w (RegNum varchar(20), Yield decimal(10,2), ProductionDate datetime, "
               "FormingDate datetime, CheckDate date, After int)");
  ExecSql(*db, "INSERT INTO w VALUES (NULL, 12.50, '2024-03-05 08:09:10', '2024-03-01 00:00:00', NULL, 1)");
  // An unreadable date ends its row there: RegNum and Yield are kept, while FormingDate and After
  // are missing although their values are fine.
  ExecSql(*db, "INSERT INTO w VALUES ('HT-2', 3.00, 'yesterday 08:00', '2024-03-01', NULL, 2)");
  test::TLogWatch log;
  TOdbcQuery query(*db);
  query.SetSql("SELECT * FROM w");
  query.Open();
  EXPECT_EQ(WriteCompactJson(RowsToJson(query)),
            "[{\"RegNum\":\"\",\"Yield\":12.5,\"ProductionDate\":\"2024-03-05 08:09:10\",\"FormingDate\":\"2024-03-01\","
            "\"After\":1},{\"RegNum\":\"HT-2\",\"Yield\":3}]");
  // One line in all, made of the error text, the column and the raw value, joined by "=".
  EXPECT_EQ(log.Lines(), std::vector<std::string>{
                             "INFO 'yesterday 08:00' is not a valid date and time=ProductionDate=yesterday 08:00"});
  TOdbcQuery closed(*db);
  EXPECT_EQ(WriteCompactJson(RowsToJson(closed)), "[]");
  query.SetSql("SELECT * FROM w WHERE 1=0");
  query.Open();
  EXPECT_EQ(WriteCompactJson(RowsToJson(query)), "[]");
}

TEST(RowsToJson, FractionsOfAnyLengthKeepTheRowWhole) {
  // SQL Server's datetime2(7) renders seven fraction digits; the columns after it must still come.
  auto db = OpenPlantDb();
  ExecSql(*db, "CREATE TABLE f (ts datetime, tm time, After int)");
  ExecSql(*db, "INSERT INTO f VALUES ('2024-03-05 08:09:10.1234567', '08:09:10.1234567', 1)");
  ExecSql(*db, "INSERT INTO f VALUES ('2024-03-01 00:00:00.0000000', '00:00:00', 2)");
  // The seventh digit alone makes this differ from midnight, so the time is kept. The time beside
  // it is cut, not rounded, or 23:59:59.999999999 would run over into the next day.
  ExecSql(*db, "INSERT INTO f VALUES ('2024-03-01 00:00:00.0000001', '23:59:59.999999999', 3)");
  test::TLogWatch log;
  TOdbcQuery query(*db);
  query.SetSql("SELECT ts, tm, After FROM f");
  query.Open();
  EXPECT_EQ(WriteCompactJson(RowsToJson(query)),
            "[{\"ts\":\"2024-03-05 08:09:10\",\"tm\":\"1899-12-30 08:09:10\",\"After\":1},"
            "{\"ts\":\"2024-03-01\",\"tm\":\"1899-12-30 00:00:00\",\"After\":2},"
            "{\"ts\":\"2024-03-01 00:00:00\",\"tm\":\"1899-12-30 23:59:59\",\"After\":3}]");
  // A long fraction is not an unreadable date, so nothing is logged.
  EXPECT_EQ(log.Lines(), std::vector<std::string>{});
}

}  // namespace
}  // namespace vestrel
