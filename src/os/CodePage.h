// Text conversions between the program's internal UTF-8, UTF-16 code units and the system's ANSI
// code page. On Windows the ANSI code page is the system's (936 on a Chinese Windows); on Linux it
// is UTF-8, so ANSI conversions there are the identity.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vestrel {

// Decodes UTF-8 into UTF-16 code units. Malformed sequences become U+FFFD, one per bad byte.
std::u16string Utf8ToUtf16(std::string_view utf8);

// Encodes UTF-16 code units as UTF-8. A lone surrogate is encoded as its own code point (so that
// any sequence of 16-bit units survives a round trip through UTF-8).
std::string Utf16ToUtf8(std::u16string_view utf16);

// The system's ANSI code page identifier (65001 on Linux, where it is UTF-8).
unsigned AnsiCodePage();

// Converts UTF-8 text to bytes of the ANSI code page; characters the code page lacks become "?".
std::string Utf8ToAnsi(std::string_view utf8);

// Appends Utf8ToAnsi(utf8) to out (where the ANSI code page is UTF-8, without a copy between).
void AppendAnsi(std::string& out, std::string_view utf8);

// Converts bytes of the ANSI code page to UTF-8.
std::string AnsiToUtf8(std::string_view ansi);

// Converts UTF-8 text to the platform's wide string (UTF-16 on Windows, UTF-32 elsewhere).
std::wstring Utf8ToWide(std::string_view utf8);

// Converts a platform wide string to UTF-8.
std::string WideToUtf8(std::wstring_view wide);

// Decodes bytes of the named charset ("utf-8", "gbk", "gb2312", "gb18030", "iso-8859-1", ...,
// compared without regard to case) into UTF-8. An empty or unknown charset is read as UTF-8; bytes
// that do not decode become U+FFFD.
std::string DecodeCharset(std::string_view bytes, std::string_view charset);

// The system's decoder for DecodeCharset: bytes of the charset (its name in lower case, not UTF-8)
// as UTF-8, or none when this system cannot decode that charset.
std::optional<std::string> DecodeWithSystem(std::string_view bytes, const std::string& name);

}  // namespace vestrel
