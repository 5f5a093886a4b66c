// Record sets as the JSON rows of the payloads, and the date texts of the statements.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "json/JsonText.h"
#include "dbutil/OdbcQuery.h"

namespace vestrel {

// The rows of an open query from its current row on, as a JSON array of objects (one member per
// named column, by column kind); the query ends after its last row. A closed or empty query gives
// []. A date that cannot be read ends its row early with an info log line; only errors of the
// query itself (EDatabaseError) reach the caller. The first keyColumns columns give no member;
// onRow, when given, sees every row's fields before they are converted.
TJson RowsToJson(TOdbcQuery& query, size_t keyColumns = 0,
                 const std::function<void(const std::vector<TField>&)>& onRow = nullptr);

// "YYYY-MM-DD HH:NN:SS" for a text "YYYY-MM-DD" with an optional time "HH:NN[:SS]" (00:00:00 when
// there is none); "1900-01-01" for the empty text. Throws EConvertError
// ("'text' is not a valid date and time") for any other text.
std::string NormalizedDateTime(const std::string& text);

}  // namespace vestrel
