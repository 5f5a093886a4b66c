/*
 * Runs one SQL statement at a time over ODBC and holds its current row as text. The statement text
 * is first adapted to the connection's dialect, then Run rewrites its markers, binds the values
 * and executes it; for a selection, DescribeColumns sets up the fields and FetchRow refills them
 * row by row. Close is the common way back to the idle state, before each run and after each
 * failure. SetSql has to come before SetParam because it drops the parameters, and the connection
 * must outlive the query.
 */
#include "dbutil/OdbcQuery.h"

#include <charconv>

#include <algorithm>

#include "dbutil/OdbcDiag.h"
#include "dbutil/OdbcError.h"
#include "dbutil/SqlMarkers.h"
#include "os/AsciiText.h"
#include "os/CodePage.h"

namespace vestrel {
namespace {

// SQL Server's time(n) type, reported by its drivers instead of SQL_TYPE_TIME.
constexpr SQLSMALLINT kSqlSsTime2 = -154;

// Takes the date and time codes of both ODBC 3 (SQL_TYPE_DATE) and ODBC 2 (SQL_DATE), since a
// driver may report either. An unlisted type becomes Other, whose value may stay empty without an
// error.
TFieldKind KindOf(SQLSMALLINT sqlType) {
  switch (sqlType) {
    case SQL_VARCHAR:
    case SQL_WVARCHAR:
      return TFieldKind::String;
    case SQL_CHAR:
    case SQL_WCHAR:
      return TFieldKind::FixedString;
    case SQL_LONGVARCHAR:
    case SQL_WLONGVARCHAR:
      return TFieldKind::Memo;
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
      return TFieldKind::Integer;
    case SQL_DECIMAL:
    case SQL_NUMERIC:
      return TFieldKind::Decimal;
    case SQL_BIT:
      return TFieldKind::Boolean;
    case SQL_TYPE_DATE:
    case SQL_DATE:
      return TFieldKind::Date;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP:
      return TFieldKind::DateTime;
    case SQL_TYPE_TIME:
    case SQL_TIME:
    case kSqlSsTime2:
      return TFieldKind::Time;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return TFieldKind::Float;
    case SQL_GUID:
      return TFieldKind::Guid;
    case SQL_BINARY:
      return TFieldKind::Bytes;
    case SQL_VARBINARY:
      return TFieldKind::VarBytes;
    case SQL_LONGVARBINARY:
      return TFieldKind::Blob;
    default:
      return TFieldKind::Other;
  }
}

// Owns the parameter values while the driver holds pointers to them. SQLBindParameter stores only
// addresses and the driver reads them during SQLExecDirectW, so this must live until that call
// returns.
struct TBoundValues {
  std::vector<std::u16string> Texts;
  std::vector<long long> Integers;
  std::vector<unsigned char> Booleans;
  std::vector<double> Doubles;
  std::vector<SQLLEN> Indicators;
};

// Only the blank is trimmed, not tabs or line ends. "AB  " has its last other character at 1 and
// is cut from 2 on; a text of blanks alone becomes empty.
void TrimTrailingBlanks(std::string& text) {
  const size_t end = text.find_last_not_of(' ');
  text.erase(end == std::string::npos ? 0 : end + 1);
}

}  // namespace

TOdbcQuery::~TOdbcQuery() { Close(); }

void TOdbcQuery::SetSql(std::string sql) {
  Close();
  FSql = std::move(sql);
  FParams.clear();
}

// Keys are stored in upper case, so setting "id" and then "ID" replaces the one value instead of
// adding a second.
void TOdbcQuery::SetParam(const std::string& name, TParamValue value) {
  const std::string key = AsciiUpper(name);
  for (auto& [existing, held] : FParams) {
    if (existing == key) {
      held = std::move(value);
      return;
    }
  }
  FParams.emplace_back(key, std::move(value));
}

// With duplicate column names the first one wins. The pointer leads into FFields: it stays good
// across Next, which refills the fields in place, but not after Close or another run.
const TField* TOdbcQuery::FindField(const std::string& name) const {
  const std::string key = AsciiUpper(name);
  for (const TField& field : FFields) {
    if (AsciiUpper(field.Name) == key) return &field;
  }
  return nullptr;
}

// May be called repeatedly. Clearing FFields also ends every pointer and reference to a field
// handed out before.
void TOdbcQuery::Close() {
  if (FStmt) SQLFreeHandle(SQL_HANDLE_STMT, FStmt);
  FStmt = nullptr;
  FEof = true;
  FFields.clear();
}

void TOdbcQuery::Run(const std::string& text) {
  Close();
  const TMarkedSql marked = RewriteMarkers(text);
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  SQLHDBC hdbc = FConnection.Handle();
  CheckOdbc(SQLAllocHandle(SQL_HANDLE_STMT, hdbc, &stmt), SQL_HANDLE_DBC, hdbc, "SQLAllocHandle");
  // Stored before anything else can throw, so that the callers' Close frees the handle when
  // binding or execution fails.
  FStmt = stmt;
  if (FConnection.QueryTimeoutSec() > 0) {
    // Not every driver keeps a time-out; one that refuses simply runs without.
    SQLSetStmtAttrW(stmt, SQL_ATTR_QUERY_TIMEOUT,
                    reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(FConnection.QueryTimeoutSec())), 0);
  }

  // The buffers must stay put until the statement ran: reserve, then only push_back.
  TBoundValues values;
  // One entry per marker to bind; a name that occurs twice gets two buffers holding the same
  // value.
  const size_t count = marked.Names.size();
  // A short u16string keeps its characters inside the object itself, so a vector that grew would
  // move the very text the driver points to.
  values.Texts.reserve(count);
  values.Integers.reserve(count);
  values.Booleans.reserve(count);
  values.Doubles.reserve(count);
  // Sized at once, unlike the others, because every parameter has an indicator and is reached by
  // its index.
  values.Indicators.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const TParamValue* value = nullptr;
    for (const auto& [name, held] : FParams) {
      // The comparison is exact while SetParam stores upper-case names, so this relies on the
      // marker names arriving in upper case.
      if (name == marked.Names[i]) value = &held;
    }
    if (!value) throw EDatabaseError("Parameter '" + marked.Names[i] + "' has no value");
    const auto number = static_cast<SQLUSMALLINT>(i + 1);
    SQLLEN& indicator = values.Indicators[i];
    SQLRETURN rc;
    if (const auto* textValue = std::get_if<std::string>(value)) {
      values.Texts.push_back(ToSqlWide(*textValue));
      std::u16string& wide = values.Texts.back();
      // The indicator counts bytes, the column size characters: "abc" gives 6 and 3. The size is
      // at least 1 because drivers may refuse a zero-length column, so an empty text is sent with
      // size 1 and indicator 0. From 4001 UTF-16 units on, the value goes as a long type, 4000
      // being the limit of nvarchar(n).
      indicator = static_cast<SQLLEN>(wide.size() * sizeof(char16_t));
      const SQLULEN size = std::max<SQLULEN>(1, wide.size());
      rc = SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_WCHAR, size > 4000 ? SQL_WLONGVARCHAR : SQL_WVARCHAR,
                            size, 0, wide.data(), indicator, &indicator);
    } else if (const auto* intValue = std::get_if<long long>(value)) {
      values.Integers.push_back(*intValue);
      indicator = 0;
      rc = SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 19, 0, &values.Integers.back(), 0,
                            &indicator);
    } else if (const auto* boolValue = std::get_if<bool>(value)) {
      values.Booleans.push_back(*boolValue ? 1 : 0);
      indicator = 0;
      rc = SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_BIT, SQL_BIT, 1, 0, &values.Booleans.back(), 0,
                            &indicator);
    } else if (const auto* doubleValue = std::get_if<double>(value)) {
      values.Doubles.push_back(*doubleValue);
      indicator = 0;
      rc = SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &values.Doubles.back(), 0,
                            &indicator);
    } else {
      // The remaining alternative is monostate, NULL. It carries no type of its own, so it is
      // declared as a one-character text; the indicator alone tells the driver that there is no
      // value.
      indicator = SQL_NULL_DATA;
      rc = SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 1, 0, nullptr, 0, &indicator);
    }
    CheckOdbc(rc, SQL_HANDLE_STMT, stmt, "SQLBindParameter");
  }

  std::u16string wideSql = ToSqlWide(marked.Text);
  const SQLRETURN rc =
      SQLExecDirectW(stmt, reinterpret_cast<SQLWCHAR*>(wideSql.data()), static_cast<SQLINTEGER>(wideSql.size()));
  CheckOdbc(rc, SQL_HANDLE_STMT, stmt, "SQLExecDirect");
}

void TOdbcQuery::DescribeColumns() {
  SQLSMALLINT columns = 0;
  CheckOdbc(SQLNumResultCols(FStmt, &columns), SQL_HANDLE_STMT, FStmt, "SQLNumResultCols");
  // Reached when a statement without a result set, such as an UPDATE, is run through Open. By then
  // it has already been executed.
  if (columns <= 0) throw EDatabaseError("The statement returned no result set");
  FFields.resize(static_cast<size_t>(columns));
  for (SQLSMALLINT c = 1; c <= columns; ++c) {
    SQLWCHAR name[512];
    SQLSMALLINT nameLength = 0, sqlType = 0, decimals = 0, nullable = 0;
    SQLULEN size = 0;
    CheckOdbc(SQLDescribeColW(FStmt, static_cast<SQLUSMALLINT>(c), name, 512, &nameLength, &sqlType, &size, &decimals,
                              &nullable),
              SQL_HANDLE_STMT, FStmt, "SQLDescribeCol");
    TField& field = FFields[static_cast<size_t>(c - 1)];
    // nameLength is the full length of the name even if it was cut to fit, so it is limited to the
    // 511 characters the buffer holds besides the terminator.
    field.Name = FromSqlWide(name, static_cast<size_t>(std::clamp<SQLSMALLINT>(nameLength, 0, 511)));
    field.Kind = KindOf(sqlType);
    const TDialect& dialect = FConnection.Rules();
    if (dialect.NeedsDeclaredType()) {
      SQLWCHAR typeName[256];
      SQLSMALLINT typeLength = 0;
      // A driver that does not answer leaves the kind derived from the SQL type.
      if (SQL_SUCCEEDED(SQLColAttributeW(FStmt, static_cast<SQLUSMALLINT>(c), SQL_DESC_TYPE_NAME, typeName,
                                         sizeof typeName, &typeLength, nullptr))) {
        // This length is in bytes, unlike the one of SQLDescribeColW: 14 means 7 characters. It is
        // limited to the 255 that fit beside the terminator.
        const size_t chars = std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(typeLength, 0)) / 2, 255);
        field.Kind = dialect.KindOf(field.Kind, FromSqlWide(typeName, chars));
      }
    }
  }
}

void TOdbcQuery::FetchRow() {
  const SQLRETURN rc = SQLFetch(FStmt);
  if (rc == SQL_NO_DATA) {
    // The fields keep the values of the last row; only FEof says that no row is current.
    FEof = true;
    return;
  }
  CheckOdbc(rc, SQL_HANDLE_STMT, FStmt, "SQLFetch");
  FEof = false;
  // Columns are read once each and in ascending order, which is what drivers without
  // SQL_GD_ANY_ORDER demand of SQLGetData.
  for (size_t i = 0; i < FFields.size(); ++i) {
    TField& field = FFields[i];
    const auto column = static_cast<SQLUSMALLINT>(i + 1);
    field.IsNull = true;
    field.Text.clear();
    field.Float = 0;
    // Every kind is read as the driver's text, so a key of any type (a GUID, a float) can be bound
    // back as it was read. Kinds that are never sent may refuse the conversion: they stay empty.
    const bool optional = field.Kind == TFieldKind::Guid || field.Kind == TFieldKind::Bytes ||
                          field.Kind == TFieldKind::VarBytes || field.Kind == TFieldKind::Blob ||
                          field.Kind == TFieldKind::Other;
    // Everything else as wide text, in pieces for long values.
    std::u16string wide;
    // Each call continues where the last one stopped, and the indicator gives the bytes left
    // before that call. For 5000 characters the first call reports 10000 and yields 4095, the
    // buffer less its terminator; the second reports 1810 and yields the other 905. With
    // SQL_NO_TOTAL the length is unknown and a full buffer is taken.
    for (;;) {
      SQLWCHAR buffer[4096];
      SQLLEN indicator = 0;
      const SQLRETURN part = SQLGetData(FStmt, column, SQL_C_WCHAR, buffer, sizeof buffer, &indicator);
      if (part == SQL_NO_DATA) break;
      if (optional && !SQL_SUCCEEDED(part)) {
        wide.clear();
        field.IsNull = true;
        break;
      }
      CheckOdbc(part, SQL_HANDLE_STMT, FStmt, "SQLGetData");
      if (indicator == SQL_NULL_DATA) break;
      field.IsNull = false;
      const size_t capacity = sizeof buffer / sizeof buffer[0] - 1;
      const size_t got = (indicator == SQL_NO_TOTAL || static_cast<size_t>(indicator) / 2 > capacity)
                             ? capacity
                             : static_cast<size_t>(indicator) / 2;
      wide.append(reinterpret_cast<const char16_t*>(buffer), got);
      if (part == SQL_SUCCESS) break;  // SQL_SUCCESS_WITH_INFO: truncated, more to come
    }
    // Converted only once all pieces are joined, since a surrogate pair may be split between two
    // of them.
    field.Text = Utf16ToUtf8(wide);
    if (field.Kind == TFieldKind::FixedString) TrimTrailingBlanks(field.Text);
    if (field.Kind == TFieldKind::Float && !field.IsNull) {
      double value = 0;
      const char* end = field.Text.data() + field.Text.size();
      // from_chars ignores the locale. The whole text must be a number; otherwise Float is 0, as
      // it is for NULL.
      const auto [ptr, ec] = std::from_chars(field.Text.data(), end, value);
      field.Float = ec == std::errc() && ptr == end ? value : 0;
    }
  }
}

void TOdbcQuery::Open() {
  // A failure up to here leaves an earlier result open; Run closes it.
  const TDialectStatement adapted = FConnection.Rules().Adapt(FSql);
  if (adapted.IsBatch()) throw EDialectError("An IF batch returns no rows");
  try {
    Run(adapted.Text);
    DescribeColumns();
    FetchRow();
  } catch (...) {
    Close();
    throw;
  }
}

void TOdbcQuery::Next() {
  if (!FStmt || FEof) return;
  FetchRow();
}

long long TOdbcQuery::Execute() {
  const TDialectStatement adapted = FConnection.Rules().Adapt(FSql);
  if (adapted.IsBatch()) return RunBatch(adapted);
  try {
    Run(adapted.Text);
    // Stays -1 if SQLRowCount fails. The count has to be read before Close frees the statement.
    SQLLEN rows = -1;
    SQLRowCount(FStmt, &rows);
    Close();
    return rows;
  } catch (...) {
    Close();
    throw;
  }
}

// The test and the write that depends on it share one transaction. Each Run binds the same
// parameters, because Close keeps them. In a transaction the caller has opened, neither commit nor
// rollback happens here; both are left to the caller.
long long TOdbcQuery::RunBatch(const TDialectStatement& adapted) {
  const bool ownTransaction = !FConnection.InTransaction();
  if (ownTransaction) FConnection.StartTransaction();
  try {
    Run(adapted.Exists);
    DescribeColumns();
    FetchRow();
    const bool exists = !FEof;
    // FEof must be read first, as Close sets it to true.
    Close();
    Run(exists ? adapted.Update : adapted.Insert);
    SQLLEN rows = -1;
    SQLRowCount(FStmt, &rows);
    Close();
    if (ownTransaction) FConnection.Commit();
    return rows;
  } catch (...) {
    // The statement is freed before the rollback, so no open cursor is left on the connection. A
    // failed Commit comes through here too.
    Close();
    if (ownTransaction) {
      try {
        FConnection.Rollback();
      } catch (...) {
        // The statement's own error is the one worth reporting.
      }
    }
    throw;
  }
}

}  // namespace vestrel
