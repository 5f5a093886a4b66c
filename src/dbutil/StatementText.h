// Composition of SQL statements from parts, and new GUID keys. Pure text functions: values from
// outside the program reach statements only as ":Name" markers written into the parts.
#pragma once

#include <string>

namespace vestrel {

// A SELECT of fieldStr from tableStr. whereStr is upper-cased (ASCII letters, literals and markers
// included) and "= NULL" becomes "IS NULL"; a condition starting with GROUP BY or ORDER BY gets no
// WHERE; otherStr is the tail. The result is trimmed, except the "SELECT f" of an empty tableStr.
std::string SelectSql(const std::string& fieldStr, const std::string& tableStr, const std::string& whereStr,
                           const std::string& otherStr);

// "SELECT 1" of tableStr under whereStr, as SelectSql builds it.
std::string ExistsSql(const std::string& tableStr, const std::string& whereStr);

// "INSERT INTO t (fields) VALUES (values) ", ending with one blank.
std::string InsertSql(const std::string& tableStr, const std::string& fieldsStr, const std::string& valuesStr);

// "UPDATE t SET u WHERE (l) " (or without WHERE for an empty locatStr), ending with one blank; the
// first "=," of updateStr becomes "=null,".
std::string UpdateSql(const std::string& tableStr, const std::string& updateStr, const std::string& locatStr);

// "(one) and (two)"; either alone, unchanged, when the other is empty.
std::string AndSql(const std::string& oneStr, const std::string& twoStr);

// "(one) or (two)"; either alone, unchanged, when the other is empty.
std::string OrSql(const std::string& oneStr, const std::string& twoStr);

// A new GUID as 38 characters "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hex.
std::string GenerateGUID();

}  // namespace vestrel
