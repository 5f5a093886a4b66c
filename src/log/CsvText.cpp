#include "log/CsvText.h"

#include <cstring>

namespace vestrel {

namespace {

// Excel takes a cell beginning with one of these for a formula (or, for the apostrophe, strips it).
bool Guarded(const std::string& text) { return !text.empty() && std::strchr("=+-@\t'", text[0]) != nullptr; }

}  // namespace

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
  if (text.size() >= 2 && text[0] == '\'' && Guarded(text.substr(1))) text.erase(0, 1);
  return text;
}

std::string JoinKeys(const std::vector<std::string>& keys) {
  std::string joined;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) joined += ';';
    for (char c : keys[i]) joined += c == ';' ? std::string("%3B") : c == '%' ? std::string("%25") : std::string(1, c);
  }
  return joined;
}

std::vector<std::string> SplitKeys(const std::string& field) {
  std::vector<std::string> keys;
  if (field.empty()) return keys;
  keys.emplace_back();
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == ';') {
      keys.emplace_back();
    } else if (field[i] == '%' && field.compare(i, 3, "%3B") == 0) {
      keys.back() += ';';
      i += 2;
    } else if (field[i] == '%' && field.compare(i, 3, "%25") == 0) {
      keys.back() += '%';
      i += 2;
    } else {
      keys.back() += field[i];
    }
  }
  return keys;
}

std::optional<std::vector<std::string>> SplitCsvLine(const std::string& line) {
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
    } else if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  if (quoted) return std::nullopt;
  return fields;
}

}  // namespace vestrel
