/*
 * Asks Windows for the module's path and converts paths through UTF-16.
 */
#include "os/ExePath.h"

#include <windows.h>

#include "os/CodePage.h"

namespace vestrel {

std::filesystem::path ExePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // A result that fills the buffer was cut short, so the buffer doubles and the call repeats. A
    // failure returns 0 and ends as an empty path.
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  return std::filesystem::path(buffer);
}

std::string PathToUtf8(const std::filesystem::path& path) { return WideToUtf8(path.native()); }

std::filesystem::path Utf8ToPath(const std::string& utf8) { return std::filesystem::path(Utf8ToWide(utf8)); }

}  // namespace vestrel
