/*
 * Decodes and encodes UTF-8 one code point at a time, and builds the checking and repairing of
 * whole texts on that. The caller's index carries the position, and each decoding step moves it by
 * at least one byte, so loops over a text end. LenientUtf8 copies a text that passes IsPlainUtf8
 * and re-encodes the others.
 */
#include "os/Utf8.h"

namespace vestrel {

char32_t NextCodePoint(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  int extra = 0;
  char32_t cp = 0;
  char32_t minimum = 0;
  if (b0 < 0x80) {
    ++i;
    return b0;
  } else if ((b0 & 0xE0) == 0xC0) {
    // minimum is the smallest value that needs this length; it exposes overlong forms below.
    extra = 1, cp = b0 & 0x1F, minimum = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2, cp = b0 & 0x0F, minimum = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3, cp = b0 & 0x07, minimum = 0x10000;
  } else {
    ++i;
    return 0xFFFD;
  }
  // i + extra is the last byte needed: in a text of 3 bytes, E4 at index 1 needs index 3, so it is
  // cut short.
  if (i + extra >= s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k <= extra; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // C0 80 decodes to 0, below 0x80, and is refused as overlong.
  if (cp < minimum || cp > 0x10FFFF) {
    ++i;
    return 0xFFFD;
  }
  i += extra + 1;
  return cp;
}

void AppendUtf8(std::string& out, char32_t cp) {
  // Surrogates are not replaced here: they are written as three bytes, as NextCodePoint reads
  // them.
  if (cp > 0x10FFFF) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool IsPlainUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t at = i;
    const char32_t cp = NextCodePoint(text, i);
    // A replacement character read from its own three bytes is plain; one given for a bad byte
    // moved on by one.
    if ((cp == 0xFFFD && i - at != 3) || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  }
  return true;
}

std::string LenientUtf8(std::string_view text) {
  if (IsPlainUtf8(text)) return std::string(text);  // the usual case: nothing to replace
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) AppendUtf8(out, NextCodePoint(text, i));
  return out;
}

}  // namespace vestrel
