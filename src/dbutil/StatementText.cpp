/*
 * Builds SQL statements by joining the caller's text parts, and makes GUID keys from random bytes.
 * The parts are neither parsed nor quoted; the few repairs, such as "= NULL" in a condition, are
 * plain text searches. AndSql and OrSql build conditions that can then be passed to the statement
 * functions.
 */
#include "dbutil/StatementText.h"
#include "os/AsciiText.h"

#include <cstdio>

#include "os/Random.h"

namespace vestrel {

namespace {

// Without the cast, bytes from 0x80 up would be negative where char is signed, and the ends of
// UTF-8 text would be trimmed away.
bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string Trim(const std::string& s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && IsTrimmed(s[b])) ++b;
  while (e > b && IsTrimmed(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Replaces every "= NULL" (the text is upper-case already) by "IS NULL".
std::string NullComparisons(std::string s) {
  const std::string from = "= NULL";
  // "IS NULL" is 7 characters, one more than the text it replaces, so at + 7 resumes just after
  // it.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + 7)) s.replace(at, from.size(), "IS NULL");
  return s;
}

// The parentheses keep each side's own precedence: "a=1 or b=2" joined with "c=3" by " and " gives
// "(a=1 or b=2) and (c=3)".
std::string Combine(const std::string& one, const std::string& two, const char* connective) {
  if (one.empty()) return two;
  if (two.empty()) return one;
  return "(" + one + ")" + connective + "(" + two + ")";
}

}  // namespace

std::string SelectSql(const std::string& fieldStr, const std::string& tableStr, const std::string& whereStr,
                           const std::string& otherStr) {
  // Upper-casing must come first, because NullComparisons finds only the upper-case form. Markers
  // still match, as RewriteMarkers upper-cases their names too.
  const std::string where = NullComparisons(AsciiUpper(whereStr));
  // Without a table, whereStr and otherStr are ignored.
  if (tableStr.empty()) return "SELECT " + fieldStr;
  std::string sql;
  if (!where.empty()) {
    // The trimmed copy serves only the test, so " order by id" is still recognised as a tail
    // without WHERE.
    const std::string trimmed = Trim(where);
    if (trimmed.rfind("GROUP BY", 0) == 0 || trimmed.rfind("ORDER BY", 0) == 0) {
      sql = "SELECT " + fieldStr + " FROM " + tableStr + " " + where + " " + otherStr;
    } else {
      sql = "SELECT " + fieldStr + " FROM " + tableStr + " WHERE " + where + " " + otherStr;
    }
  } else {
    sql = "SELECT " + fieldStr + " FROM " + tableStr + " " + otherStr;
  }
  return Trim(sql);
}

std::string ExistsSql(const std::string& tableStr, const std::string& whereStr) {
  return SelectSql("1", tableStr, whereStr, "");
}

std::string InsertSql(const std::string& tableStr, const std::string& fieldsStr, const std::string& valuesStr) {
  return "INSERT INTO " + tableStr + " (" + fieldsStr + ") VALUES (" + valuesStr + ") ";
}

std::string UpdateSql(const std::string& tableStr, const std::string& updateStr, const std::string& locatStr) {
  std::string update = updateStr;
  const size_t at = update.find("=,");
  // An assignment left without a value gets one: "A=,B=1" becomes "A=null,B=1".
  if (at != std::string::npos) update.replace(at, 2, "=null,");
  if (!locatStr.empty()) return "UPDATE " + tableStr + " SET " + update + " WHERE (" + locatStr + ") ";
  return "UPDATE " + tableStr + " SET " + update + " ";
}

std::string AndSql(const std::string& oneStr, const std::string& twoStr) { return Combine(oneStr, twoStr, " and "); }

std::string OrSql(const std::string& oneStr, const std::string& twoStr) { return Combine(oneStr, twoStr, " or "); }

std::string GenerateGUID() {
  // A version 4 (random) GUID from the system's random source: keys made by two starts of the
  // program, or by two plants, must never meet.
  unsigned char b[16];
  FillRandomBytes(b, sizeof b);
  // The high half of byte 6 becomes the version digit 4: 0xAB turns into 0x4B.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  // The top two bits of byte 8 become 10, the standard variant, so its first digit is 8, 9, A or
  // B: 0xFF turns into 0xBF.
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[0], b[1], b[2],
                b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return buf;
}

}  // namespace vestrel
