// Turning ODBC diagnostic records into error texts; shared by the connection and statement code.
#pragma once

#include <string>

#ifdef _WIN32
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

namespace vestrel {

static_assert(sizeof(SQLWCHAR) == 2, "the wide ODBC API is UTF-16 on both targets");

// The records of the handle joined as "[SQLSTATE] message" lines.
std::string OdbcDiagnostics(SQLSMALLINT handleType, SQLHANDLE handle);

// Throws EDatabaseError with the diagnostics of the handle when rc is not a success code;
// what names the failed step in the text ("SQLExecute", ...).
void CheckOdbc(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle, const char* what);

// The process's environment handle (ODBC 3); made at first use and never freed. One per process by
// its nature: the driver manager keeps its drivers and their pools per process, and the handle must
// outlive every connection of every program state. On Linux this also switches the character-type
// locale to UTF-8, since the driver manager converts wide calls with it.
SQLHENV OdbcEnvironment();

std::u16string ToSqlWide(const std::string& utf8);
std::string FromSqlWide(const SQLWCHAR* text, size_t length);

}  // namespace vestrel
