// A CSV file of ours as a person may have saved it again from Excel or an editor: UTF-8 with or
// without a byte-order mark, UTF-16 ("Unicode text"), GBK/GB18030; CRLF, LF or CR line ends; ","
// ";" or tab between fields; fields quoted or not; columns added or moved (found by the header's
// names); times in Excel's own form ("2026/12/17 3:24").
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "os/DateTime.h"

namespace vestrel {

struct TCsvRow {
  size_t Line = 0;                  // 1 for the file's first line
  std::vector<std::string> Fields;  // one per column asked, "" where the line has none
};

struct TCsvText {
  std::vector<TCsvRow> Rows;        // the lines after the header (every line when none was found)
  std::vector<size_t> Unreadable;   // lines left with a quote open (cut short)
};

// The file's bytes as UTF-8 text: a byte-order mark is dropped, UTF-16 is converted, and bytes
// that are no UTF-8 are read as GB18030 (what a Chinese Windows saves as "ANSI").
std::string CsvTextAsUtf8(std::string_view bytes);

// The rows of the text, their fields in the order of columns: the header line, the first that
// names every column, says where each one is; without it the fields are taken in that order.
// Blank lines are passed over.
TCsvText ReadCsvText(std::string_view utf8, std::span<const char* const> columns);

// A time as written in our files ("2026-12-17 03:24:05") or as Excel writes it back
// ("2026/12/17 3:24", "2026/12/17 3:24:05", "2026-12-17 3:24"); nullopt for anything else.
std::optional<TDateTime> ParseCsvTime(const std::string& text);

}  // namespace vestrel
