#include "dbutil/Dialect.h"

namespace vestrel {

namespace {

class TSqlServer final : public TDialect {
 public:
  TDialectStatement Adapt(std::string_view sql) const override { return TDialectStatement{std::string(sql), {}, {}, {}}; }
  bool NeedsDeclaredType() const override { return false; }
  TFieldKind KindOf(TFieldKind reported, const std::string&) const override { return reported; }
};

}  // namespace

// Never destroyed: a query of a thread still running while the process exits (the health probe
// waiting on a locked database) may ask it after static destruction has begun.
const TDialect& SqlServerDialect() {
  static const TDialect& dialect = *new TSqlServer();
  return dialect;
}

}  // namespace vestrel
