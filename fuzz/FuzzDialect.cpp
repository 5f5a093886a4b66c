// The SQLite stand-in's dialect adapter: any text either translates or is refused with
// EDialectError, and a plain statement keeps every marker it had.
#include <cstddef>
#include <cstdint>
#include <string>

#include "dbutil/SqlLexer.h"
#include "dbutil/SqliteDialect.h"

namespace {

size_t Markers(const std::string& sql) {
  size_t count = 0;
  for (const vestrel::TSqlToken& token : vestrel::LexSql(sql)) count += token.Text == "?";
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vestrel;
  const std::string sql(reinterpret_cast<const char*>(data), size);
  try {
    const TDialectStatement adapted = AdaptForSqlite(sql);
    if (!adapted.IsBatch() && Markers(adapted.Text) != Markers(sql)) __builtin_trap();
  } catch (const EDialectError&) {
  }
  return 0;
}
