/*
 * Wraps the ODBC driver manager: one environment for the whole process, one connection handle for
 * each TOdbcConnection, and failed calls turned into EDatabaseError with the driver's own
 * messages. Text is UTF-8 on the program's side and UTF-16 towards the driver. A connection is in
 * autocommit mode except between StartTransaction and the Commit or Rollback that ends it.
 */
#include "dbutil/OdbcConnection.h"

#include "dbutil/SqliteDialect.h"
#include <clocale>
#include <mutex>

#include "dbutil/OdbcDiag.h"
#include "dbutil/OdbcError.h"
#include "os/CodePage.h"
#include "os/SystemOdbc.h"

namespace vestrel {

std::u16string ToSqlWide(const std::string& utf8) { return Utf8ToUtf16(utf8); }

// The length counts UTF-16 units, not bytes, and the cast relies on SQLWCHAR being 16 bits wide.
std::string FromSqlWide(const SQLWCHAR* text, size_t length) {
  return Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), length));
}

std::string OdbcDiagnostics(SQLSMALLINT handleType, SQLHANDLE handle) {
  std::string text;
  // Records count from 1, and the first one that cannot be read ends the loop; at most 19 are
  // taken.
  for (SQLSMALLINT record = 1; record < 20; ++record) {
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLWCHAR message[2048];
    SQLSMALLINT length = 0;
    const SQLRETURN rc = SQLGetDiagRecW(handleType, handle, record, state, &native, message,
                                        static_cast<SQLSMALLINT>(sizeof message / sizeof message[0]), &length);
    if (!SQL_SUCCEEDED(rc)) break;
    const std::string stateText = FromSqlWide(state, 5);
    // The driver reports the full message length even when the buffer cut it: for 3000 units only
    // the 2047 that fit are read. A negative length counts as 0.
    const size_t shown = std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(length, 0)),
                                          sizeof message / sizeof message[0] - 1);
    if (!text.empty()) text += " | ";  // one record stays one log line
    text += "[" + stateText + "] " + FromSqlWide(message, shown);
  }
  return text;
}

void CheckOdbc(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle, const char* what) {
  // SQL_NO_DATA passes because it says that there is nothing to return, not that the call failed.
  if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) return;
  std::string text = handle ? OdbcDiagnostics(handleType, handle) : std::string();
  // Without a handle or any record the text comes from the call itself, such as "SQLAllocHandle
  // failed (-1)".
  if (text.empty()) text = std::string(what) + " failed (" + std::to_string(rc) + ")";
  throw EDatabaseError(text);
}

SQLHENV OdbcEnvironment() {
  // The static is set up once, even with several threads asking. If the setup throws, the next
  // call tries again.
  static SQLHENV env = [] {
    PrepareOdbcTextConversion();
    SQLHENV handle = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &handle))) {
      throw EDatabaseError("The ODBC driver manager cannot be loaded");
    }
    // ODBC wants the version declared before a connection handle is allocated from the
    // environment.
    SQLSetEnvAttr(handle, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    return handle;
  }();
  return env;
}

std::vector<std::string> InstalledOdbcDrivers() {
  static std::mutex lock;
  std::lock_guard guard(lock);  // SQLDrivers walks the list with the environment's own cursor
  std::vector<std::string> names;
  SQLHENV env = OdbcEnvironment();
  SQLUSMALLINT direction = SQL_FETCH_FIRST;
  for (;;) {
    SQLWCHAR name[512];
    SQLSMALLINT nameLength = 0;
    SQLWCHAR attributes[2048];
    SQLSMALLINT attributesLength = 0;
    const SQLRETURN rc = SQLDriversW(env, direction, name, 512, &nameLength, attributes, 2048, &attributesLength);
    // An error ends the walk just as the end of the list does, so the caller gets the names read
    // so far, perhaps none.
    if (!SQL_SUCCEEDED(rc)) break;
    names.push_back(FromSqlWide(name, static_cast<size_t>(std::min<SQLSMALLINT>(nameLength, 511))));
    direction = SQL_FETCH_NEXT;
  }
  return names;
}

std::string OdbcAttributeValue(const std::string& value) {
  // Besides the special characters, a blank at either end calls for braces, since it could
  // otherwise be trimmed.
  const bool needsBraces = value.find_first_of(";{}=") != std::string::npos ||
                           (!value.empty() && (value.front() == ' ' || value.back() == ' '));
  if (!needsBraces) return value;
  std::string quoted = "{";
  for (char c : value) {
    quoted += c;
    // A closing brace is doubled so that it does not end the quoted value: a;b}c becomes {a;b}}c}.
    if (c == '}') quoted += '}';
  }
  return quoted + "}";
}

TOdbcConnection::TOdbcConnection(const std::string& connectionString, int loginTimeoutSec, TSqlDialect dialect)
    : FDialect(dialect) {
  SQLHENV env = OdbcEnvironment();
  SQLHDBC hdbc = SQL_NULL_HDBC;
  CheckOdbc(SQLAllocHandle(SQL_HANDLE_DBC, env, &hdbc), SQL_HANDLE_ENV, env, "SQLAllocHandle");
  FHdbc = hdbc;
  try {
    // The login timeout must be set before connecting to have effect; zero or less leaves the
    // driver's default.
    if (loginTimeoutSec > 0) {
      SQLSetConnectAttrW(hdbc, SQL_ATTR_LOGIN_TIMEOUT,
                         reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(loginTimeoutSec)), 0);
    }
    std::u16string wide = ToSqlWide(connectionString);
    SQLWCHAR out[1024];
    SQLSMALLINT outLength = 0;
    const SQLRETURN rc = SQLDriverConnectW(hdbc, nullptr, reinterpret_cast<SQLWCHAR*>(wide.data()),
                                           static_cast<SQLSMALLINT>(wide.size()), out, 1024, &outLength,
                                           SQL_DRIVER_NOPROMPT);
    CheckOdbc(rc, SQL_HANDLE_DBC, hdbc, "SQLDriverConnect");
  } catch (...) {
    // The destructor does not run when a constructor throws, so the handle is freed here.
    // CheckOdbc has already copied the diagnostics from it into the exception.
    SQLFreeHandle(SQL_HANDLE_DBC, hdbc);
    FHdbc = nullptr;
    throw;
  }
}

const TDialect& TOdbcConnection::Rules() const {
  return FDialect == TSqlDialect::Sqlite ? SqliteStandInDialect() : SqlServerDialect();
}

TOdbcConnection::~TOdbcConnection() {
  if (!FHdbc) return;
  // ODBC refuses to disconnect while a transaction is open, so unfinished work is rolled back
  // first.
  if (FInTransaction) SQLEndTran(SQL_HANDLE_DBC, FHdbc, SQL_ROLLBACK);
  SQLDisconnect(FHdbc);
  SQLFreeHandle(SQL_HANDLE_DBC, FHdbc);
}

bool TOdbcConnection::Alive() const {
  SQLUINTEGER dead = SQL_CD_FALSE;
  const SQLRETURN rc = SQLGetConnectAttrW(FHdbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr);
  // Only a clear report of a dead connection counts; a driver that cannot answer the question
  // leaves it alive.
  return !SQL_SUCCEEDED(rc) || dead != SQL_CD_TRUE;
}

void TOdbcConnection::StartTransaction() {
  CheckOdbc(SQLSetConnectAttrW(FHdbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
            SQL_HANDLE_DBC, FHdbc, "SQLSetConnectAttr");
  // Set only once autocommit is really off, so a failed start leaves nothing to end.
  FInTransaction = true;
}

void TOdbcConnection::EndTransaction(bool commit) {
  // Makes a Rollback after a Commit, or without any start, do nothing.
  if (!FInTransaction) return;
  FInTransaction = false;
  const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, FHdbc, commit ? SQL_COMMIT : SQL_ROLLBACK);
  SQLSetConnectAttrW(FHdbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
  CheckOdbc(rc, SQL_HANDLE_DBC, FHdbc, "SQLEndTran");
}

void TOdbcConnection::Commit() { EndTransaction(true); }
void TOdbcConnection::Rollback() { EndTransaction(false); }

}  // namespace vestrel
