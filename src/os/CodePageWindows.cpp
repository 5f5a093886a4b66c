/*
 * Converts through UTF-16 with the Windows code page calls, each made twice: once to learn the
 * length, once to fill the buffer. Charset names are mapped to code page numbers here.
 */
#include "os/CodePage.h"

#include <windows.h>

namespace vestrel {

namespace {

// Bytes of a Windows code page as UTF-8; empty when they do not convert.
std::string CodePageToUtf8(UINT codePage, std::string_view bytes) {
  const int n = MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  // The call also returns 0 for an empty input, so empty and failed look the same to callers.
  if (n <= 0) return {};
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n);
  return WideToUtf8(wide);
}

}  // namespace

std::wstring Utf8ToWide(std::string_view utf8) {
  const std::u16string u16 = Utf8ToUtf16(utf8);
  // wchar_t is 16 bits on Windows, so the units carry over one to one, surrogate pairs included.
  return std::wstring(u16.begin(), u16.end());
}

std::string WideToUtf8(std::wstring_view wide) { return Utf16ToUtf8(std::u16string(wide.begin(), wide.end())); }

unsigned AnsiCodePage() { return GetACP(); }

std::string Utf8ToAnsi(std::string_view utf8) {
  // A length of zero is an error to WideCharToMultiByte, so empty text is answered first.
  if (utf8.empty()) return {};
  const std::wstring wide = Utf8ToWide(utf8);
  const int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

void AppendAnsi(std::string& out, std::string_view utf8) { out += Utf8ToAnsi(utf8); }

std::string AnsiToUtf8(std::string_view ansi) { return ansi.empty() ? std::string() : CodePageToUtf8(CP_ACP, ansi); }

std::optional<std::string> DecodeWithSystem(std::string_view bytes, const std::string& name) {
  UINT cp = 0;
  // Code page 936 covers GB2312 as well, so one number serves these names.
  if (name == "gbk" || name == "gb2312" || name == "cp936") cp = 936;
  else if (name == "gb18030") cp = 54936;
  else if (name == "big5") cp = 950;
  else if (name == "iso-8859-1" || name == "latin1") cp = 28591;
  else if (name == "windows-1252") cp = 1252;
  // None sends DecodeCharset to its UTF-8 reading, which for empty bytes gives the same empty
  // text.
  if (cp == 0 || bytes.empty()) return std::nullopt;
  std::string text = CodePageToUtf8(cp, bytes);
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace vestrel
