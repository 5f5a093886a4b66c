/*
 * Turns the rows of an open query into a JSON array and normalizes date texts for use in
 * statements. RowsToJson walks the query forward, choosing for each field by its kind a helper
 * that parses the driver's text and writes it in JSON form. Numbers that cannot be read become 0,
 * while dates and times that cannot be read throw EConvertError, which is caught per row. The
 * query is used up in the process.
 */
#include "dbutil/RowsToJson.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "log/Logger.h"
#include "errors/ConvertError.h"
#include "os/DateTime.h"
#include "os/AsciiText.h"

namespace vestrel {
namespace {

// General form, at most 15 significant digits, no trailing zeros.
std::string GeneralNumber(double value) {
  // JSON has no notation for infinity or NaN.
  if (!std::isfinite(value)) return "0";
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.15g", value);
  return buffer;
}

// Parsing and printing again gives a valid JSON number: "007" becomes 7, where JSON forbids
// leading zeros.
TJson IntegerMember(const std::string& text) {
  long long value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec == std::errc() && ptr == end) return TJson::Number(std::to_string(value));
  // An unsigned 64-bit value beyond the signed range is still sent whole.
  bool digits = !text.empty() && text[0] != '0';
  // "18446744073709551615" overflows long long but consists of digits only, so it is passed on as
  // it is. Anything else, such as "abc" or an empty text, becomes 0.
  for (char c : text) digits = digits && c >= '0' && c <= '9';
  return TJson::Number(digits ? text : "0");
}

// Going through double also repairs forms JSON does not allow: ".50" becomes 0.5. The result is
// rounded to 15 significant digits.
TJson DecimalMember(const std::string& text) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return TJson::Number(ec == std::errc() && ptr == end ? GeneralNumber(value) : "0");
}

bool BooleanValue(const std::string& text) {
  return text == "1" || SameText(text, "true");
}

// The date and date-time rule: a text with ":" is a date-time, written with its time unless it
// is exactly midnight; one without is a date. Throws EConvertError.
std::string DateTimeText(const std::string& text) {
  const auto parsed = ParseDateTime(text);
  if (!parsed) {
    throw EConvertError("'" + text + "' is not a valid " +
                        (text.find(':') != std::string::npos ? "date and time" : "date"));
  }
  // Digits beyond the milliseconds (datetime2) count too: only an all-zero time is midnight.
  const size_t dot = text.find('.');
  // For "2024-05-01 00:00:00.0000001" the search from the dot finds the 1, so the value is not
  // midnight and keeps its time.
  const bool fraction = dot != std::string::npos && text.find_first_of("123456789", dot) != std::string::npos;
  const bool midnight = parsed->Hour == 0 && parsed->Minute == 0 && parsed->Second == 0 && !fraction;
  if (text.find(':') == std::string::npos || midnight) return FormatDate(*parsed);
  return FormatDateTime(*parsed);
}

// A time of day on day zero of the date scale, 1899-12-30.
std::string TimeText(const std::string& text) {
  const auto parsed = ParseDateTime("1899-12-30 " + text);
  // The colon is required separately, so a text without a clock part is refused even if the
  // combined text parses.
  if (!parsed || text.find(':') == std::string::npos) throw EConvertError("'" + text + "' is not a valid time");
  return FormatDateTime(*parsed);
}

}  // namespace

TJson RowsToJson(TOdbcQuery& query, size_t keyColumns,
                 const std::function<void(const std::vector<TField>&)>& onRow) {
  TJson rows = TJson::Array();
  if (!query.Active()) return rows;
  while (!query.Eof()) {
    // Gets the key columns as well, which the loop below leaves out. The reference is to the
    // query's own fields, which Next overwrites.
    if (onRow) onRow(query.Fields());
    TJson row = TJson::Object();
    for (size_t column = keyColumns; column < query.Fields().size(); ++column) {
      const TField& field = query.Fields()[column];
      if (field.Name.empty()) continue;
      try {
        switch (field.Kind) {
          case TFieldKind::String:
          case TFieldKind::FixedString:
          case TFieldKind::Memo:
            // NULL is sent as an empty string, because FetchRow leaves Text empty for it.
            row.Add(field.Name, TJson::String(field.Text));
            break;
          case TFieldKind::Integer:
            row.Add(field.Name, field.IsNull ? TJson::Number("0") : IntegerMember(field.Text));
            break;
          case TFieldKind::Decimal:
            row.Add(field.Name, field.IsNull ? TJson::Number("0") : DecimalMember(field.Text));
            break;
          case TFieldKind::Float:
            // Needs no NULL check: FetchRow sets Float to 0 for NULL.
            row.Add(field.Name, TJson::Number(GeneralNumber(field.Float)));
            break;
          case TFieldKind::Boolean:
            row.Add(field.Name, TJson::Bool(!field.IsNull && BooleanValue(field.Text)));
            break;
          case TFieldKind::Date:
          case TFieldKind::DateTime:
            // A NULL date gives no member at all, unlike a NULL number, which gives 0.
            if (!field.Text.empty()) row.Add(field.Name, TJson::String(DateTimeText(field.Text)));
            break;
          case TFieldKind::Time:
            if (!field.Text.empty()) row.Add(field.Name, TJson::String(TimeText(field.Text)));
            break;
          case TFieldKind::VarBytes:
            // A fixed value whatever the column holds, as for Blob below; the binary content is
            // not sent.
            row.Add(field.Name, TJson::Number("0"));
            break;
          case TFieldKind::Blob:
            row.Add(field.Name, TJson::Bool(false));
            break;
          case TFieldKind::Guid:
          case TFieldKind::Bytes:
          case TFieldKind::Other:
            break;
        }
      } catch (const EConvertError& e) {
        LogInfo(std::string(e.what()) + "=" + field.Name + "=" + field.Text);
        // Leaves the column loop, not just the switch: the members added so far are kept, the
        // later columns are missing, and the row is still pushed.
        break;
      }
    }
    rows.Push(std::move(row));
    // Outside the try, so a database error while fetching reaches the caller and the rows
    // collected so far are lost.
    query.Next();
  }
  return rows;
}

std::string NormalizedDateTime(const std::string& text) {
  if (text.empty()) return "1900-01-01";
  // Four-digit years only: a two-digit year would need a century guess.
  const size_t dash = text.find('-');
  // The first dash must stand four places after the first non-blank: in "2024-05-01" it is at 4,
  // in "24-05-01" at 2, which is refused. A text of blanks alone is refused too; only the truly
  // empty text gets the default date.
  const auto parsed = dash == 4 + text.find_first_not_of(' ') ? ParseDateTime(text) : std::nullopt;
  if (!parsed) throw EConvertError("'" + text + "' is not a valid date and time");
  return FormatDateTime(*parsed);
}

}  // namespace vestrel
