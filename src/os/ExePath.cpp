#include "os/ExePath.h"

#include <system_error>

#include "os/CodePage.h"
#include "os/TestHook.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace vestrel {

std::filesystem::path ExePath() {
  std::filesystem::path hooked = TestHookExePath();
  if (!hooked.empty()) return hooked;
#ifdef _WIN32
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  return std::filesystem::path(buffer);
#else
  std::error_code ec;
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p;
#endif
}

std::filesystem::path ExeFolder() { return ExePath().parent_path(); }

std::string ExeBaseName() { return PathToUtf8(ExePath().stem()); }

std::string PathToUtf8(const std::filesystem::path& path) {
#ifdef _WIN32
  return WideToUtf8(path.native());
#else
  return path.native();
#endif
}

std::filesystem::path Utf8ToPath(const std::string& utf8) {
#ifdef _WIN32
  return std::filesystem::path(Utf8ToWide(utf8));
#else
  return std::filesystem::path(utf8);
#endif
}

}  // namespace vestrel
