// The SQL Server statements of the pushes and the contract write, adapted for the SQLite database
// that stands in for the plant's in tests and the demo. SQL Server itself never sees this.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace vestrel {

class EDialectError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A plain statement (Exists empty), or the batch "if not exists(E) I else U" split into its three
// statements, to be run as E, then I when E gave no row or else U, in one transaction.
struct TSqliteStatement {
  std::string Text;
  std::string Exists;
  std::string Insert;
  std::string Update;
  bool IsBatch() const { return !Exists.empty(); }
};

// Table hints dropped, "TOP n" → "LIMIT n" at the end of its select, ISNULL → ifnull,
// CONVERT(varchar(n),x,23) → date(x), LEFT(x,n) → substr(x,1,n), LEN → length, N'..' → '..',
// a condition "q.b IN (SELECT c FROM t WHERE w)" → "EXISTS (SELECT 1 FROM t WHERE (w) AND c=q.b)"
// (looked up per row, as SQL Server does, instead of a list built at every run; only where the two
// mean the same, see the .cpp).
// Markers and literals are kept as they are. Throws EDialectError for a form it cannot translate
// (a CONVERT style other than 23, TOP without a number, an IF batch of another shape, ...).
TSqliteStatement AdaptForSqlite(std::string_view sql);

}  // namespace vestrel
