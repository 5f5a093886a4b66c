// Statement text: the lexer and the marker rewriting.
#include <cstddef>
#include <cstdint>
#include <string>

#include "dbutil/SqlLexer.h"
#include "dbutil/SqlMarkers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vestrel;
  const std::string sql(reinterpret_cast<const char*>(data), size);
  size_t covered = 0;
  for (const TSqlToken& token : LexSql(sql)) covered += token.Text.size();
  if (covered != sql.size()) __builtin_trap();  // every byte belongs to exactly one token
  const TMarkedSql marked = RewriteMarkers(sql);
  size_t questions = 0;
  for (const TSqlToken& token : LexSql(marked.Text)) questions += token.Text == "?";
  (void)questions;
  return 0;
}
