/*
 * Here the ANSI code page is UTF-8, so the ANSI conversions copy bytes unchanged, and a wide
 * character holds a whole code point. Other charsets go through iconv.
 */
#include "os/CodePage.h"

#include <iconv.h>

#include <cerrno>

#include "os/Utf8.h"

namespace vestrel {

std::wstring Utf8ToWide(std::string_view utf8) {
  std::wstring out;
  size_t i = 0;
  while (i < utf8.size()) out.push_back(static_cast<wchar_t>(NextCodePoint(utf8, i)));
  return out;
}

std::string WideToUtf8(std::wstring_view wide) {
  std::string out;
  for (wchar_t c : wide) {
    const auto cp = static_cast<char32_t>(c);
    // A value past the last Unicode code point has no encoding, so it becomes U+FFFD.
    AppendUtf8(out, cp > 0x10FFFF ? char32_t(0xFFFD) : cp);
  }
  return out;
}

unsigned AnsiCodePage() { return 65001; }

std::string Utf8ToAnsi(std::string_view utf8) { return std::string(utf8); }

void AppendAnsi(std::string& out, std::string_view utf8) { out.append(utf8); }

std::string AnsiToUtf8(std::string_view ansi) { return std::string(ansi); }

std::optional<std::string> DecodeWithSystem(std::string_view bytes, const std::string& name) {
  iconv_t cd = iconv_open("UTF-8//TRANSLIT", name.c_str());
  if (cd != reinterpret_cast<iconv_t>(-1)) {
    std::string out;
    std::string in(bytes);
    char* inPtr = in.data();
    size_t inLeft = in.size();
    char buffer[4096];
    // Each pass converts at most one buffer of output; iconv moves inPtr and inLeft past what it
    // consumed, so E2BIG just means another pass.
    while (inLeft > 0) {
      char* outPtr = buffer;
      size_t outLeft = sizeof buffer;
      const size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
      out.append(buffer, static_cast<size_t>(outPtr - buffer));
      if (r == static_cast<size_t>(-1) && errno != E2BIG) {
        out += "\xEF\xBF\xBD";  // an undecodable byte
        // Stepping over one byte lets decoding resume behind it and guarantees that the loop ends,
        // even on a character cut off at the end.
        ++inPtr;
        --inLeft;
      }
    }
    iconv_close(cd);
    return out;
  }
  return std::nullopt;
}

}  // namespace vestrel
