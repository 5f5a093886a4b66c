// The CSV text of the files plant IT opens in Excel (the delivery journal, the parked rows): fields
// quoted as Excel reads them back, texts Excel would take for a formula kept as text, and several
// keys in one field.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vestrel {

// A field as Excel reads it back: quoted when it holds a comma or a quote; line ends become blanks
// (a record is one line). A text Excel would take for a formula gets a leading apostrophe, which
// Excel shows as text and CsvUnguarded removes again.
std::string CsvField(std::string text);
std::string CsvUnguarded(std::string text);

// One line of the fields as written (each already a CsvField or a number), commas between them
// and CRLF after.
std::string CsvLine(std::span<const std::string> fields);

// The fields of one CSV line (no line end); nullopt when a quote is left open.
std::optional<std::vector<std::string>> SplitCsvLine(std::string_view line, char separator = ',');

// The keys in one field, ";" between them; a ";", "%", CR or LF inside a key is written %3B,
// %25, %0D or %0A, so a key comes back byte for byte from a file of one line a record.
std::string JoinKeys(const std::vector<std::string>& keys);
std::vector<std::string> SplitKeys(const std::string& field);

// One key written as JoinKeys writes it, and back.
std::string EscapeKey(const std::string& key);
std::string UnescapeKey(const std::string& text);

}  // namespace vestrel
