/*
 * Writes and reads single CSV fields, lines and key lists, in pairs that undo each other. A key
 * list passes through two layers: JoinKeys escapes and joins the keys, then CsvField guards and
 * quotes the result. Reading has to peel them in reverse, with SplitCsvLine, CsvUnguarded and then
 * SplitKeys.
 */
#include "log/CsvText.h"

#include <cstring>

namespace vestrel {

namespace {

// Excel takes a cell beginning with one of these for a formula (or, for the apostrophe, strips it).
bool Guarded(const std::string& text) { return !text.empty() && std::strchr("=+-@\t'", text[0]) != nullptr; }

}  // namespace

// The apostrophe goes in before the quoting so that it lands inside the quotes: =A,B is written
// "'=A,B".
std::string CsvField(std::string text) {
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  if (Guarded(text)) text.insert(0, 1, '\'');
  if (text.find_first_of(",\"") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string CsvLine(std::span<const std::string> fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) line += (i > 0 ? "," : "") + fields[i];
  return line + "\r\n";
}

std::string CsvUnguarded(std::string text) {
  // The apostrophe is dropped only before another guarded character, so 'abc typed by hand keeps
  // its own, while ''abc, as CsvField writes 'abc, loses one.
  if (text.size() >= 2 && text[0] == '\'' && Guarded(text.substr(1))) text.erase(0, 1);
  return text;
}

std::string EscapeKey(const std::string& key) {
  std::string text;
  for (char c : key) {
    switch (c) {
      case ';': text += "%3B"; break;
      case '%': text += "%25"; break;
      case '\r': text += "%0D"; break;
      case '\n': text += "%0A"; break;
      default: text += c;
    }
  }
  return text;
}

// Decodes in one pass and never looks at its own output again: %253B becomes %3B, not a semicolon.
// A percent sign that starts none of the four codes is kept as it is, and lower-case hex is not
// decoded.
std::string UnescapeKey(const std::string& text) {
  static const struct {
    const char* Code;
    char Byte;
  } kCodes[] = {{"%3B", ';'}, {"%25", '%'}, {"%0D", '\r'}, {"%0A", '\n'}};
  std::string key;
  for (size_t i = 0; i < text.size(); ++i) {
    bool decoded = false;
    for (const auto& code : kCodes) {
      if (text[i] == '%' && text.compare(i, 3, code.Code) == 0) {
        key += code.Byte;
        i += 2;
        decoded = true;
        break;
      }
    }
    if (!decoded) key += text[i];
  }
  return key;
}

std::string JoinKeys(const std::vector<std::string>& keys) {
  std::string joined;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) joined += ';';
    joined += EscapeKey(keys[i]);  // appended: g++ 12 warns of an overlap in ";" + text
  }
  return joined;
}

std::vector<std::string> SplitKeys(const std::string& field) {
  std::vector<std::string> keys;
  // Without this an empty field would give one empty key instead of none.
  if (field.empty()) return keys;
  size_t at = 0;
  for (size_t end; (end = field.find(';', at)) != std::string::npos; at = end + 1) {
    keys.push_back(UnescapeKey(field.substr(at, end - at)));
  }
  keys.push_back(UnescapeKey(field.substr(at)));
  return keys;
}

// A doubled quote inside quotes is one quote character, a single one closes them, and separators
// between them are text: a,"b,""c""" gives the fields a and b,"c". An empty line gives one empty
// field.
std::optional<std::vector<std::string>> SplitCsvLine(std::string_view line, char separator) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        fields.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == separator) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  if (quoted) return std::nullopt;
  return fields;
}

}  // namespace vestrel
