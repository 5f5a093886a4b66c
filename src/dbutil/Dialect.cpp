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

const TDialect& SqlServerDialect() {
  static const TSqlServer dialect;
  return dialect;
}

}  // namespace vestrel
