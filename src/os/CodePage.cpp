/*
 * Converts between UTF-8 and UTF-16 and decodes named charsets. DecodeCharset tries the system's
 * decoder for a name that is not UTF-8, and otherwise sends the bytes through UTF-16 and back,
 * which leaves U+FFFD where they were malformed.
 */
#include "os/CodePage.h"
#include "os/Utf8.h"
#include "os/AsciiText.h"

#include <algorithm>
#include <cctype>

namespace vestrel {

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  ForEachUtf16Unit(utf8, [&out](char16_t u) { out.push_back(u); });
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  // Three bytes per unit is the most needed: a surrogate pair makes four bytes from two units.
  out.reserve(utf16.size() * 3);
  for (size_t i = 0; i < utf16.size(); ++i) {
    const char16_t u = utf16[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      const char32_t cp = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(utf16[i + 1]) - 0xDC00);
      AppendUtf8(out, cp);
      ++i;
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}

namespace {

bool IsUtf8Name(const std::string& name) { return name.empty() || name == "utf-8" || name == "utf8"; }

}  // namespace

std::string DecodeCharset(std::string_view bytes, std::string_view charset) {
  const std::string name = AsciiLower(charset);
  if (!IsUtf8Name(name)) {
    if (std::optional<std::string> decoded = DecodeWithSystem(bytes, name)) return *decoded;
  }
  // UTF-8 (or a charset this machine cannot decode): replace malformed bytes.
  return Utf16ToUtf8(Utf8ToUtf16(bytes));
}

}  // namespace vestrel
