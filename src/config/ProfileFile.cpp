#include "config/ProfileFile.h"

#include <limits>
#include <mutex>

#include "config/TextFile.h"
#include "os/CodePage.h"
#include "os/AsciiText.h"

namespace vestrel {

namespace {

// Read-modify-write of the file is one step within the process, as with the system's functions:
// one lock per process, since the file is the process's whichever state reads it.
std::mutex& ProfileLock() {
  static std::mutex lock;
  return lock;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Trim(const std::string& s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// The section name of a "[name]" line, or nullopt when the line opens no section.
std::optional<std::string> SectionName(const std::string& text) {
  // Text after the first ']' is ignored and blanks around the name are trimmed, so " [ Db ] x"
  // opens section "Db".
  const std::string t = Trim(text);
  if (t.empty() || t[0] != '[') return std::nullopt;
  const size_t close = t.find(']');
  if (close == std::string::npos) return std::nullopt;
  return Trim(t.substr(1, close - 1));
}

// The key of a "key=value" line (nullopt for comments and lines without "=").
std::optional<std::string> KeyName(const std::string& text) {
  const std::string t = Trim(text);
  if (t.empty() || t[0] == ';' || t[0] == '[') return std::nullopt;
  const size_t eq = t.find('=');
  if (eq == std::string::npos) return std::nullopt;
  return Trim(t.substr(0, eq));
}

// Expects a line that KeyName accepted, so an '=' is present. The cut is at the first '=', which
// leaves later ones in the value. Trimming comes before the quotes go, so blanks inside them
// survive: a = "x=1 " gives x=1 with its trailing blank.
std::string ValueOf(const std::string& text) {
  std::string v = Trim(text.substr(text.find('=') + 1));
  // The length test keeps a lone quotation mark from counting as both the opening and the closing
  // one.
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  std::u16string units = Utf8ToUtf16(v);
  if (units.size() > kMaxProfileValue) {
    units.resize(kMaxProfileValue);
    v = Utf16ToUtf8(units);
  }
  return v;
}

struct TLocation {
  std::optional<size_t> Section;  // index of the section's line
  std::optional<size_t> Key;      // index of the key's line
  size_t LastKeyOrHeader = 0;     // where a new key of the section goes after
};

TLocation Locate(const TTextFile& file, const std::string& section, const std::string& key) {
  TLocation loc;
  const auto& lines = file.Lines();
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto name = SectionName(lines[i].Text);
    if (!name) continue;
    if (!loc.Section) {
      if (SameText(*name, section)) {
        loc.Section = i;
        loc.LastKeyOrHeader = i;
      }
      continue;
    }
    break;  // the next section ends ours
  }
  if (!loc.Section) return loc;
  for (size_t i = *loc.Section + 1; i < lines.size(); ++i) {
    if (SectionName(lines[i].Text)) break;
    const auto k = KeyName(lines[i].Text);
    if (!k) continue;
    // Moves on with each key, so a new key lands before the blank lines and comments that close a
    // section: with the lines [A], x=1, an empty one and [B], this ends at 1 and the new line goes
    // in at index 2.
    loc.LastKeyOrHeader = i;
    if (!loc.Key && SameText(*k, key)) loc.Key = i;
  }
  return loc;
}

}  // namespace

std::optional<std::string> ProfileValueIn(const TTextFile& text, const std::string& section, const std::string& key) {
  const TLocation loc = Locate(text, section, key);
  if (!loc.Key) return std::nullopt;
  return ValueOf(text.Lines()[*loc.Key].Text);
}

std::vector<std::string> ProfileSections(const TTextFile& text) {
  std::vector<std::string> sections;
  for (const TTextLine& line : text.Lines()) {
    if (const auto name = SectionName(line.Text)) sections.push_back(*name);
  }
  return sections;
}

std::optional<std::string> ReadProfileValue(const std::filesystem::path& file,
                                            const std::string& section, const std::string& key) {
  std::lock_guard<std::mutex> guard(ProfileLock());
  return ProfileValueIn(TTextFile::Load(file), section, key);
}

std::string ReadProfileText(const std::filesystem::path& file, const std::string& section,
                              const std::string& key, const std::string& defaultValue) {
  // Takes no lock here, because ReadProfileValue does and a std::mutex must not be locked twice by
  // one thread. A key with nothing after its "=" yields "", not the default.
  return ReadProfileValue(file, section, key).value_or(defaultValue);
}

void WriteProfileValue(const std::filesystem::path& file, const std::string& section,
                        const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> guard(ProfileLock());
  TTextFile text = TTextFile::Load(file);
  auto& lines = text.Lines();
  const TLocation loc = Locate(text, section, key);
  if (loc.Key) {
    TTextLine& line = lines[*loc.Key];
    const std::string eol = line.Eol;
    // The key keeps the file's own spelling, whatever letter case the caller used. The old line
    // end is put back because MakeLine supplies the file's common one; an unterminated last line
    // stays unterminated.
    line = text.MakeLine(*KeyName(line.Text) + "=" + value);
    line.Eol = eol;
  } else if (loc.Section) {
    const size_t after = loc.LastKeyOrHeader;
    // An unterminated last line must get its line end first, or the new key would run on in the
    // same line.
    if (lines[after].Eol.empty()) lines[after].Eol = text.MakeLine("").Eol;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(after + 1), text.MakeLine(key + "=" + value));
  } else {
    if (!lines.empty() && lines.back().Eol.empty()) lines.back().Eol = text.MakeLine("").Eol;
    lines.push_back(text.MakeLine("[" + section + "]"));
    lines.push_back(text.MakeLine(key + "=" + value));
  }
  text.Save(file);
}

std::vector<std::string> ProfileKeys(const std::filesystem::path& file, const std::string& section) {
  std::lock_guard<std::mutex> guard(ProfileLock());
  const TTextFile text = TTextFile::Load(file);
  std::vector<std::string> keys;
  bool inside = false;
  for (const TTextLine& line : text.Lines()) {
    if (const auto name = SectionName(line.Text)) {
      inside = SameText(*name, section);
    } else if (const auto key = KeyName(line.Text); inside && key) {
      keys.push_back(*key);
    }
  }
  return keys;
}

std::optional<int> ParseProfileInteger(const std::string& text) {
  if (text.empty()) return std::nullopt;
  long long value = 0;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    for (size_t i = 2; i < text.size(); ++i) {
      const char c = text[i];
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return std::nullopt;
      value = value * 16 + d;
      // Tested after each digit, so value cannot overflow long long however long the text is.
      if (value > std::numeric_limits<int>::max()) return std::nullopt;
    }
    return static_cast<int>(value);
  }
  size_t i = 0;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    i = 1;
  }
  if (i >= text.size()) return std::nullopt;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
    // Lets through one more than the largest int, since the sign is applied only after the loop:
    // 2147483648 is accepted with a minus, and the final range check refuses it without one.
    if (value > static_cast<long long>(std::numeric_limits<int>::max()) + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min()) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace vestrel
