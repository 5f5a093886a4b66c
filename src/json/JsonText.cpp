#include "json/JsonText.h"

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include "os/Utf8.h"

namespace vestrel {

TJson TJson::Bool(bool value) {
  TJson v;
  v.FKind = value ? TKind::True : TKind::False;
  return v;
}

// The text is not checked here and Write emits it as it stands, so it must already be a valid JSON
// number.
TJson TJson::Number(std::string text) {
  TJson v;
  v.FKind = TKind::Number;
  v.FText = std::move(text);
  return v;
}

TJson TJson::String(std::string utf8) {
  TJson v;
  v.FKind = TKind::String;
  v.FText = std::move(utf8);
  return v;
}

TJson TJson::Array() {
  TJson v;
  v.FKind = TKind::Array;
  return v;
}

TJson TJson::Object() {
  TJson v;
  v.FKind = TKind::Object;
  v.FMembers.reserve(4);  // the platform's answers have two or three: one allocation, no moves
  return v;
}

// With duplicate names the first one added wins. The pointer leads into this object's own members,
// so it must not outlive them.
const TJson* TJson::Find(std::string_view name) const {
  for (const auto& member : FMembers) {
    if (member.first == name) return &member.second;
  }
  return nullptr;
}

// Adds without looking for an existing member of that name; duplicates stay, in the order added,
// and are all written out.
TJson& TJson::Add(std::string name, TJson value) {
  FMembers.emplace_back(std::move(name), std::move(value));
  return FMembers.back().second;
}

TJson& TJson::Push(TJson value) {
  FItems.push_back(std::move(value));
  return FItems.back();
}

namespace {

// Builds the tree from the reader's events; open arrays and objects wait on a stack of frames.
class TTreeBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TTreeBuilder> {
 public:
  bool Null() { return Put(TJson::Null()); }
  bool Bool(bool b) { return Put(TJson::Bool(b)); }
  // Overridden because the base handler would pass a raw number on to String, and numbers would
  // become strings.
  bool RawNumber(const char* s, rapidjson::SizeType n, bool) { return Put(TJson::Number(std::string(s, n))); }
  bool String(const char* s, rapidjson::SizeType n, bool) { return Put(TJson::String(std::string(s, n))); }
  bool Key(const char* s, rapidjson::SizeType n, bool) {
    // The name waits in the object's frame until its value is complete, which may be many events
    // later when that value is itself an array or object.
    FStack.back().Key.assign(s, n);
    return true;
  }
  bool StartObject() { return Open(TJson::Object()); }
  bool EndObject(rapidjson::SizeType) { return Close(); }
  bool StartArray() { return Open(TJson::Array()); }
  bool EndArray(rapidjson::SizeType) { return Close(); }

  TJson Root;

 private:
  struct TFrame {
    TJson Value;
    std::string Key;
  };

  bool Put(TJson&& value) {
    if (FStack.empty()) {
      Root = std::move(value);
    } else if (FStack.back().Value.IsObject()) {
      FStack.back().Value.Add(std::move(FStack.back().Key), std::move(value));
    } else {
      FStack.back().Value.Push(std::move(value));
    }
    return true;
  }
  bool Open(TJson&& value) {
    if (static_cast<int>(FStack.size()) >= kMaxJsonDepth) return false;
    FStack.push_back(TFrame{std::move(value), {}});
    return true;
  }
  bool Close() {
    TJson done = std::move(FStack.back().Value);
    FStack.pop_back();
    return Put(std::move(done));
  }

  std::vector<TFrame> FStack;
};

// Appends one UTF-16 unit of a string, escaped as the compact form writes it.
void AppendUnit(std::string& out, char16_t u) {
  static const char hex[] = "0123456789ABCDEF";
  switch (u) {
    case u'"': out += "\\\""; break;
    case u'\\': out += "\\\\"; break;
    case u'/': out += "\\/"; break;
    case u'\b': out += "\\b"; break;
    case u'\t': out += "\\t"; break;
    case u'\n': out += "\\n"; break;
    case u'\f': out += "\\f"; break;
    case u'\r': out += "\\r"; break;
    default:
      if (u < 0x20 || u > 0x7F) {
        out += "\\u";
        out.push_back(hex[(u >> 12) & 0xF]);
        out.push_back(hex[(u >> 8) & 0xF]);
        out.push_back(hex[(u >> 4) & 0xF]);
        out.push_back(hex[u & 0xF]);
      } else {
        out.push_back(static_cast<char>(u));
      }
  }
}

// The string quoted, its UTF-16 units each escaped as AppendUnit writes them (read as Utf8ToUtf16
// reads them, without the copy); runs of ASCII that need no escape are copied whole.
void AppendEscaped(std::string& out, const std::string& utf8) {
  out.push_back('"');
  std::string_view rest = utf8;
  while (!rest.empty()) {
    // A run of ASCII that needs no escape goes out as it is, as AppendUnit would write it.
    size_t plain = 0;
    while (plain < rest.size()) {
      const auto b = static_cast<unsigned char>(rest[plain]);
      if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\' || b == '/') break;
      ++plain;
    }
    out.append(rest.data(), plain);
    rest.remove_prefix(plain);
    if (rest.empty()) break;
    // What ends the run, up to the next ASCII byte: escaped unit by unit.
    size_t other = 1;
    while (other < rest.size() && static_cast<unsigned char>(rest[other]) >= 0x80) ++other;
    ForEachUtf16Unit(rest.substr(0, other), [&out](char16_t u) { AppendUnit(out, u); });
    rest.remove_prefix(other);
  }
  out.push_back('"');
}

void Write(std::string& out, const TJson& value) {
  switch (value.Kind()) {
    case TJson::TKind::Null: out += "null"; break;
    case TJson::TKind::False: out += "false"; break;
    case TJson::TKind::True: out += "true"; break;
    case TJson::TKind::Number: out += value.Text(); break;
    case TJson::TKind::String: AppendEscaped(out, value.Text()); break;
    case TJson::TKind::Array: {
      out.push_back('[');
      bool first = true;
      for (const TJson& item : value.Items()) {
        if (!first) out.push_back(',');
        first = false;
        Write(out, item);
      }
      out.push_back(']');
      break;
    }
    case TJson::TKind::Object: {
      out.push_back('{');
      bool first = true;
      for (const auto& member : value.Members()) {
        if (!first) out.push_back(',');
        first = false;
        AppendEscaped(out, member.first);
        out.push_back(':');
        Write(out, member.second);
      }
      out.push_back('}');
      break;
    }
  }
}

}  // namespace

std::optional<TJson> ParseJson(std::string_view text) {
  // A raw NUL is never valid JSON, and the reader would take it for the end of the text.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  TTreeBuilder builder;
  rapidjson::Reader reader;
  rapidjson::MemoryStream stream(text.data(), text.size());
  // The iterative parser keeps deep nesting off the call stack, numbers arrive through RawNumber,
  // and malformed UTF-8 is an error. Text after the root value is an error as well.
  constexpr unsigned flags =
      rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseValidateEncodingFlag;
  if (reader.Parse<flags>(stream, builder).IsError()) return std::nullopt;
  return std::move(builder.Root);
}

std::string WriteCompactJson(const TJson& value) {
  std::string out;
  out.reserve(128);  // the platform's usual answer fits: no growing on the way
  Write(out, value);
  return out;
}

std::string MemberText(const TJson& value) {
  switch (value.Kind()) {
    case TJson::TKind::String:
    case TJson::TKind::Number: {
      // Taken unescaped, unlike the default branch: the string a/b stays a/b, while an array
      // holding it gives [a\/b].
      std::string text = value.Text();
      std::erase(text, '"');
      return text;
    }
    default: {
      std::string text = WriteCompactJson(value);
      // Quotes around names and strings go too, so {"a":"x"} becomes {a:x}, which is no longer
      // JSON.
      std::erase(text, '"');
      return text;
    }
  }
}

}  // namespace vestrel
