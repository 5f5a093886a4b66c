// A statement on an ODBC connection: ":Name" markers bound by name, rows fetched one at a time,
// every column with its name, kind and value.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "dbutil/Dialect.h"
#include "dbutil/FieldKind.h"
#include "dbutil/OdbcConnection.h"

namespace vestrel {

struct TField {
  std::string Name;  // as the driver reports it (the alias where there is one)
  TFieldKind Kind = TFieldKind::Other;
  bool IsNull = true;
  // The value as the driver renders it as text (UTF-8), whatever the kind; empty for NULL and for
  // a kind whose conversion to text the driver refuses.
  std::string Text;
  double Float = 0;  // the value of a Float column
};

// A parameter value: NULL, text (UTF-8), integer, boolean or approximate number.
using TParamValue = std::variant<std::monostate, std::string, long long, bool, double>;

class TOdbcQuery {
 public:
  explicit TOdbcQuery(TOdbcConnection& connection) : FConnection(connection) {}
  ~TOdbcQuery();

  TOdbcQuery(const TOdbcQuery&) = delete;
  TOdbcQuery& operator=(const TOdbcQuery&) = delete;

  // Sets the statement text (with ":Name" markers); closes the query and forgets the parameters.
  void SetSql(std::string sql);
  const std::string& Sql() const { return FSql; }

  // The value of every marker of that name (without the colon; ASCII case ignored).
  void SetParam(const std::string& name, TParamValue value);

  // Runs a selection and fetches its first row. Throws EDatabaseError (also for a marker without
  // a value) and EDialectError (a statement the SQLite stand-in cannot run).
  void Open();
  bool Active() const { return FStmt != nullptr; }
  // True when no row is current: the selection is exhausted or was empty.
  bool Eof() const { return FEof; }
  // Fetches the next row. Throws EDatabaseError.
  void Next();
  const std::vector<TField>& Fields() const { return FFields; }
  // The column of that name (ASCII case ignored), or null.
  const TField* FindField(const std::string& name) const;

  // Runs a statement that returns no rows; returns the rows it changed (-1 when the driver does
  // not say). Throws as Open does.
  long long Execute();

  // Frees the statement; the parameters stay.
  void Close();

 private:
  // Allocates the statement, binds the markers of text (already in the connection's dialect)
  // and runs it.
  void Run(const std::string& text);
  void DescribeColumns();
  void FetchRow();
  // Runs the stand-in's split "if not exists" batch in one transaction.
  long long RunBatch(const TDialectStatement& adapted);

  TOdbcConnection& FConnection;
  std::string FSql;
  std::vector<std::pair<std::string, TParamValue>> FParams;  // names upper-cased
  void* FStmt = nullptr;
  bool FEof = true;
  std::vector<TField> FFields;
};

}  // namespace vestrel
