/*
 * Turns the bytes of a CSV file into rows of fields, whatever encoding, separator or column order
 * it was saved in. CsvTextAsUtf8 runs first, since ReadCsvText works on UTF-8 text; ReadCsvText
 * then cuts lines, picks a separator, looks for a header and splits the rest with SplitCsvLine.
 * Lines are cut before quotes are read, so a record has to fit on one line. Fields come back with
 * a guarding apostrophe still in place, for the caller to remove.
 */
#include "log/CsvFile.h"

#include <algorithm>

#include "log/CsvText.h"
#include "os/AsciiText.h"
#include "os/CodePage.h"
#include "os/Utf8.h"

namespace vestrel {

namespace {

// Pairs bytes into UTF-16 units; an odd byte at the end is dropped. The bytes 41 00 give U+0041
// when bigEndian is false, U+4100 when it is true.
std::string Utf16Bytes(std::string_view bytes, bool bigEndian) {
  std::u16string units;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    units += static_cast<char16_t>(bigEndian ? (a << 8 | b) : (b << 8 | a));
  }
  return Utf16ToUtf8(units);
}

std::string Trimmed(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// The separator the header (or first) line uses: the one of ",", ";" and tab it holds most of.
char SeparatorOf(std::string_view line) {
  char best = ',';
  long most = 0;
  for (char c : {',', ';', '\t'}) {
    const long n = std::count(line.begin(), line.end(), c);
    // Only a higher count replaces the best, so a tie goes to the earlier candidate and a line
    // with none of them gets the comma.
    if (n > most) most = n, best = c;
  }
  return best;
}

}  // namespace

std::string CsvTextAsUtf8(std::string_view bytes) {
  if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) return std::string(bytes.substr(3));
  if (bytes.rfind("\xFF\xFE", 0) == 0) return Utf16Bytes(bytes.substr(2), false);
  if (bytes.rfind("\xFE\xFF", 0) == 0) return Utf16Bytes(bytes.substr(2), true);
  if (LenientUtf8(bytes) == bytes) return std::string(bytes);
  return DecodeCharset(bytes, "gb18030");
}

TCsvText ReadCsvText(std::string_view text, std::span<const char* const> columns) {
  std::vector<std::pair<size_t, std::string_view>> lines;
  size_t number = 0;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find_first_of("\r\n", at);
    const std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    ++number;
    // Blank lines are counted in number but not kept, so Line still matches what an editor shows.
    if (!Trimmed(std::string(line)).empty()) lines.emplace_back(number, line);
    if (end == std::string_view::npos) break;
    // CRLF is stepped over as one line end; taken as two, it would count an extra line for each
    // record.
    at = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  TCsvText read;
  if (lines.empty()) return read;
  const char separator = SeparatorOf(lines.front().second);
  // Where each column stands: by the header's names, or in order.
  std::vector<size_t> place(columns.size());
  for (size_t c = 0; c < columns.size(); ++c) place[c] = c;
  size_t first = 0;
  // The header may stand below up to two other non-blank lines, which are then left out of the
  // rows.
  for (size_t i = 0; i < lines.size() && i < 3; ++i) {
    const auto names = SplitCsvLine(lines[i].second, separator);
    if (!names) continue;
    std::vector<size_t> found;
    for (const char* column : columns) {
      const auto it = std::find_if(names->begin(), names->end(),
                                   [&](const std::string& name) { return SameText(Trimmed(name), column); });
      if (it == names->end()) break;
      found.push_back(static_cast<size_t>(it - names->begin()));
    }
    // A header counts only when it names every column; a partial match leaves place in the given
    // order and the line stays data.
    if (found.size() == columns.size()) {
      place = found;
      first = i + 1;
      break;
    }
  }
  for (size_t i = first; i < lines.size(); ++i) {
    const auto fields = SplitCsvLine(lines[i].second, separator);
    if (!fields) {
      read.Unreadable.push_back(lines[i].first);
      continue;
    }
    TCsvRow row;
    row.Line = lines[i].first;
    for (size_t c = 0; c < columns.size(); ++c) row.Fields.push_back(place[c] < fields->size() ? (*fields)[place[c]] : "");
    read.Rows.push_back(std::move(row));
  }
  return read;
}

// Only slashes and outer blanks are changed, "2026/12/17 3:24" becoming "2026-12-17 3:24";
// ParseDateTime decides whether the rest is a time.
std::optional<TDateTime> ParseCsvTime(const std::string& text) {
  std::string dashed = Trimmed(text);
  std::replace(dashed.begin(), dashed.end(), '/', '-');
  return ParseDateTime(dashed);
}

}  // namespace vestrel
