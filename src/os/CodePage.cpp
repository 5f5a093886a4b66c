#include "os/CodePage.h"
#include "os/Utf8.h"
#include "os/AsciiText.h"

#include <algorithm>
#include <cctype>
#include <cerrno>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace vestrel {

namespace {



}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    const char32_t cp = NextCodePoint(utf8, i);
    if (cp >= 0x10000) {
      const char32_t v = cp - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 | (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 | (v & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size() * 3);
  for (size_t i = 0; i < utf16.size(); ++i) {
    const char16_t u = utf16[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      const char32_t cp = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(utf16[i + 1]) - 0xDC00);
      AppendUtf8(out, cp);
      ++i;
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}

std::wstring Utf8ToWide(std::string_view utf8) {
#ifdef _WIN32
  const std::u16string u16 = Utf8ToUtf16(utf8);
  return std::wstring(u16.begin(), u16.end());
#else
  std::wstring out;
  size_t i = 0;
  while (i < utf8.size()) out.push_back(static_cast<wchar_t>(NextCodePoint(utf8, i)));
  return out;
#endif
}

std::string WideToUtf8(std::wstring_view wide) {
#ifdef _WIN32
  return Utf16ToUtf8(std::u16string(wide.begin(), wide.end()));
#else
  std::string out;
  for (wchar_t c : wide) {
    const auto cp = static_cast<char32_t>(c);
    AppendUtf8(out, cp > 0x10FFFF ? char32_t(0xFFFD) : cp);
  }
  return out;
#endif
}

#ifdef _WIN32

unsigned AnsiCodePage() { return GetACP(); }

std::string Utf8ToAnsi(std::string_view utf8) {
  if (utf8.empty()) return {};
  const std::wstring wide = Utf8ToWide(utf8);
  const int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

std::string AnsiToUtf8(std::string_view ansi) {
  if (ansi.empty()) return {};
  const int n = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), wide.data(), n);
  return WideToUtf8(wide);
}

#else

unsigned AnsiCodePage() { return 65001; }

std::string Utf8ToAnsi(std::string_view utf8) { return std::string(utf8); }

std::string AnsiToUtf8(std::string_view ansi) { return std::string(ansi); }

#endif

namespace {

bool IsUtf8Name(const std::string& name) { return name.empty() || name == "utf-8" || name == "utf8"; }

}  // namespace

std::string DecodeCharset(std::string_view bytes, std::string_view charset) {
  const std::string name = AsciiLower(charset);
  if (!IsUtf8Name(name)) {
#ifdef _WIN32
    UINT cp = 0;
    if (name == "gbk" || name == "gb2312" || name == "cp936") cp = 936;
    else if (name == "gb18030") cp = 54936;
    else if (name == "big5") cp = 950;
    else if (name == "iso-8859-1" || name == "latin1") cp = 28591;
    else if (name == "windows-1252") cp = 1252;
    if (cp != 0 && !bytes.empty()) {
      const int n = MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
      if (n > 0) {
        std::wstring wide(static_cast<size_t>(n), L'\0');
        MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n);
        return WideToUtf8(wide);
      }
    }
#else
    iconv_t cd = iconv_open("UTF-8//TRANSLIT", name.c_str());
    if (cd != reinterpret_cast<iconv_t>(-1)) {
      std::string out;
      std::string in(bytes);
      char* inPtr = in.data();
      size_t inLeft = in.size();
      char buffer[4096];
      while (inLeft > 0) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        const size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        out.append(buffer, static_cast<size_t>(outPtr - buffer));
        if (r == static_cast<size_t>(-1) && errno != E2BIG) {
          out += "\xEF\xBF\xBD";  // an undecodable byte
          ++inPtr;
          --inLeft;
        }
      }
      iconv_close(cd);
      return out;
    }
#endif
  }
  // UTF-8 (or a charset this machine cannot decode): replace malformed bytes.
  return Utf16ToUtf8(Utf8ToUtf16(bytes));
}

}  // namespace vestrel
