/*
 * Finds the executable through Linux's /proc/self/exe link; path conversions copy bytes as they
 * are, since native paths here are narrow strings.
 */
#include "os/ExePath.h"

#include <system_error>

namespace vestrel {

std::filesystem::path ExePath() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p;
}

std::string PathToUtf8(const std::filesystem::path& path) { return path.native(); }

std::filesystem::path Utf8ToPath(const std::string& utf8) { return std::filesystem::path(utf8); }

}  // namespace vestrel
