// How one kind of database differs where a query must know it: the statements it runs for a
// statement text, and the kind of a result column its driver reports. A connection carries its
// dialect and a query asks it, so the query itself never asks which database it is on.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "dbutil/FieldKind.h"

namespace vestrel {

// A statement text the connection's database cannot run as it stands.
class EDialectError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A plain statement (Exists empty), or the batch "if not exists(E) I else U" split into its three
// statements, to be run as E, then I when E gave no row or else U, in one transaction.
struct TDialectStatement {
  std::string Text;
  std::string Exists;
  std::string Insert;
  std::string Update;
  bool IsBatch() const { return !Exists.empty(); }
};

class TDialect {
 public:
  virtual ~TDialect() = default;
  // The statement to run for the text: plain, or an "if not exists" batch split in three.
  // Throws EDialectError for a text this database cannot run.
  virtual TDialectStatement Adapt(std::string_view sql) const = 0;
  // Whether KindOf needs the column's declared type name (asking the driver for it costs a call
  // per column).
  virtual bool NeedsDeclaredType() const = 0;
  // The column's kind, from the kind the driver reported and its declared type name.
  virtual TFieldKind KindOf(TFieldKind reported, const std::string& declaredType) const = 0;
};

// SQL Server: the text as it is, the kinds as the driver reports them.
const TDialect& SqlServerDialect();

}  // namespace vestrel
