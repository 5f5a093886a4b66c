// ":Name" parameter markers: the statements name their values, ODBC wants "?" in their place.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vestrel {

struct TMarkedSql {
  std::string Text;                // the statement with every marker replaced by "?"
  std::vector<std::string> Names;  // one per "?", in order, ASCII letters upper-cased
};

// Replaces each ":Name" outside literals, quoted names and comments by "?". A name runs over
// letters of any script, digits and "_"; names compare without regard to ASCII case.
TMarkedSql RewriteMarkers(std::string_view sql);

}  // namespace vestrel
