// The JSON the platform and the local API exchange: a small tree that keeps member order, both
// members of a duplicated name (lookups find the first) and numbers as the text they arrived in;
// read with RapidJSON's SAX reader and written back compact, in pure ASCII.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vestrel {

class TJson {
 public:
  enum class TKind { Null, False, True, Number, String, Array, Object };

  TJson() = default;
  static TJson Null() { return TJson(); }
  static TJson Bool(bool value);
  static TJson Number(std::string text);  // text as it is to be written, e.g. "12.50"
  static TJson String(std::string utf8);
  static TJson Array();
  static TJson Object();

  TKind Kind() const { return FKind; }
  bool IsObject() const { return FKind == TKind::Object; }
  // The characters of a string, the text of a number.
  const std::string& Text() const { return FText; }
  const std::vector<std::pair<std::string, TJson>>& Members() const { return FMembers; }
  const std::vector<TJson>& Items() const { return FItems; }

  // The first member of that exact (case-sensitive) name, or null.
  const TJson* Find(std::string_view name) const;

  // Appends a member (objects) or an item (arrays); returns the added value.
  TJson& Add(std::string name, TJson value);
  TJson& Push(TJson value);

 private:
  TKind FKind = TKind::Null;
  std::string FText;
  std::vector<std::pair<std::string, TJson>> FMembers;
  std::vector<TJson> FItems;
};

// Deepest nesting of arrays and objects that ParseJson accepts; deeper text counts as invalid.
constexpr int kMaxJsonDepth = 512;

// Parses one JSON value (blanks around it allowed). Returns nullopt when the text is not valid JSON
// (invalid UTF-8 included) or nests deeper than kMaxJsonDepth.
std::optional<TJson> ParseJson(std::string_view text);

// Compact JSON: members in order, no blanks; in strings \" \\ \/ \b \t \n \f \r, every other
// character below U+0020 or above U+007F as \uXXXX (upper-case hex, surrogate pairs above U+FFFF);
// numbers as held.
std::string WriteCompactJson(const TJson& value);

// The value's JSON text with every double quote removed: a string's characters, a number's text,
// "null", "true", "false"; arrays and objects as their compact text without quotes.
std::string MemberText(const TJson& value);

}  // namespace vestrel
