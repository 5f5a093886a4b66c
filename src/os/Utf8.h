// The program's one way of reading UTF-8, used for file texts, statements and request parameters
// alike. Policy: a well-formed sequence in its shortest form up to U+10FFFF gives its code point;
// encoded surrogates (U+D800-U+DFFF) are accepted, since that is how a lone UTF-16 surrogate from
// a driver or the system is written; anything else gives U+FFFD and moves on by one byte, so
// nothing ever reads past the end.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vestrel {

// Decodes the code point at s[i] (i < s.size()) and moves i past it.
char32_t NextCodePoint(std::string_view s, std::size_t& i);

// Calls unit(u) for each UTF-16 unit of the text, read by the policy above: a code point above
// U+FFFF as its surrogate pair.
template <typename TUnit>
void ForEachUtf16Unit(std::string_view s, TUnit unit) {
  std::size_t i = 0;
  while (i < s.size()) {
    const char32_t cp = NextCodePoint(s, i);
    if (cp >= 0x10000) {
      const char32_t v = cp - 0x10000;
      unit(static_cast<char16_t>(0xD800 | (v >> 10)));
      unit(static_cast<char16_t>(0xDC00 | (v & 0x3FF)));
    } else {
      unit(static_cast<char16_t>(cp));
    }
  }
}

// Appends the UTF-8 form of a code point (up to U+10FFFF; anything above as U+FFFD).
void AppendUtf8(std::string& out, char32_t cp);

// Whether every sequence of the text is well formed in its shortest form, up to U+10FFFF and no
// encoded surrogate: such a text comes back byte for byte from UTF-16 and from LenientUtf8.
bool IsPlainUtf8(std::string_view text);

// The text with every byte the policy does not read replaced by U+FFFD.
std::string LenientUtf8(std::string_view text);

}  // namespace vestrel
