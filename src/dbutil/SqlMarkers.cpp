/*
 * Swaps each Marker token for "?" and records its name without the colon; a marker used twice is
 * listed twice, matching ODBC's positional values.
 */
#include "dbutil/SqlMarkers.h"

#include "dbutil/SqlLexer.h"

namespace vestrel {

TMarkedSql RewriteMarkers(std::string_view sql) {
  TMarkedSql result;
  for (const TSqlToken& token : LexSql(sql)) {
    if (token.Kind == TSqlToken::TKind::Marker) {
      result.Text += '?';
      result.Names.push_back(AsciiUpper(token.Text.substr(1)));
    } else {
      result.Text += token.Text;
    }
  }
  return result;
}

}  // namespace vestrel
