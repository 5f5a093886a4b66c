/*
 * Converts a row's key fields between a text to show and compare, a stored text with a type letter
 * per field, and an SQL condition with bound values. ParkedFields and FieldsOfParked are a pair,
 * so a change to the letters in one needs the same change in the other. RowsTest builds on
 * KeyTest, and both append to the caller's params, which SetStatement then binds by marker.
 */
#include "push/RowKeys.h"

#include <charconv>
#include <cstdlib>

#include "dbutil/StatementText.h"
#include "log/CsvText.h"
#include "os/AsciiText.h"

namespace vestrel {

std::string RowKey(const std::vector<TField>& key) {
  std::string text;
  for (const TField& field : key) text += (text.empty() ? "" : "/") + field.Text;
  return text;
}

bool KeyNamesRow(bool firstPartNamesGroup, const std::string& rowKey, const std::string& asked) {
  const std::string row = AsciiUpper(rowKey), key = AsciiUpper(asked);
  if (row == key) return true;
  // The slash check stops partial matches: asked "12" names "12/3" but not "123/4", where "3"
  // follows the "12".
  return firstPartNamesGroup && key.find('/') == std::string::npos && row.size() > key.size() &&
         row.compare(0, key.size(), key) == 0 && row[key.size()] == '/';
}

std::string ParkedFields(const std::vector<TField>& key) {
  std::vector<std::string> fields;
  for (const TField& field : key) {
    // NULL is tested first, so it becomes "n:" whatever the column's kind, while an empty string
    // becomes "t:".
    const char kind = field.IsNull                          ? 'n'
                      : field.Kind == TFieldKind::Integer ? 'i'
                      : field.Kind == TFieldKind::Float   ? 'f'
                                                          : 't';
    fields.push_back(std::string(1, kind) + ":" + (field.IsNull ? "" : field.Text));
  }
  return JoinKeys(fields);
}

std::vector<TField> FieldsOfParked(const std::string& text) {
  std::vector<TField> key;
  for (const std::string& written : SplitKeys(text)) {
    TField field;
    field.IsNull = written.rfind("n:", 0) == 0;
    field.Kind = written.rfind("i:", 0) == 0   ? TFieldKind::Integer
                 : written.rfind("f:", 0) == 0 ? TFieldKind::Float
                                               : TFieldKind::String;
    // Only the leading letter and colon are cut, so "t:a:b" gives "a:b"; text without that colon
    // is kept whole as a string.
    field.Text = written.size() >= 2 && written[1] == ':' ? written.substr(2) : written;
    if (field.Kind == TFieldKind::Float) field.Float = std::strtod(field.Text.c_str(), nullptr);
    key.push_back(std::move(field));
  }
  return key;
}

std::string KeyTest(const std::string& column, const std::string& marker, const TField& key, TMarkParams& params) {
  // In SQL "=" is never true for NULL, hence the separate test, which adds no parameter.
  if (key.IsNull) return column + " IS NULL";
  TParamValue value = key.Text;
  if (key.Kind == TFieldKind::Integer) {
    long long number = 0;
    const char* end = key.Text.data() + key.Text.size();
    const auto [ptr, ec] = std::from_chars(key.Text.data(), end, number);
    // The whole text must parse: "12x", or a number too large for long long, stays bound as text.
    if (ec == std::errc() && ptr == end) value = number;
  } else if (key.Kind == TFieldKind::Float) {
    value = key.Float;
  }
  params.emplace_back(marker, std::move(value));
  return column + "=:" + marker;
}

std::string RowsTest(const std::vector<std::pair<std::string, std::string>>& columns,
                     const std::vector<std::vector<TField>>& keys, TMarkParams& params) {
  std::vector<std::string> terms;
  for (size_t i = 0; i < keys.size(); ++i) {
    std::string term;
    for (size_t k = 0; k < columns.size(); ++k) {
      const auto& [column, prefix] = columns[k];
      // The row index keeps markers apart: prefixes "a" and "b" give a0, b0, then a1, b1. Each row
      // needs at least as many fields as there are columns.
      term = AndSql(term, KeyTest(column, prefix + std::to_string(i), keys[i][k], params));
    }
    terms.push_back(std::move(term));
  }
  return OrOfTerms(terms);
}

// An empty list gives an empty string, not a condition that matches no row.
std::string OrOfTerms(const std::vector<std::string>& terms) {
  std::string condition;
  for (const std::string& term : terms) condition = OrSql(condition, term);
  return condition;
}

void SetStatement(TOdbcQuery& command, const std::string& sql, const TMarkParams& params) {
  command.SetSql(sql);
  for (const auto& [marker, value] : params) command.SetParam(marker, value);
}

}  // namespace vestrel
