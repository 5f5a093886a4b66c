#include "os/ExePath.h"

#include "os/CodePage.h"
#include "os/TestHook.h"

namespace vestrel {

std::filesystem::path ExePath() {
  std::filesystem::path hooked = TestHookExePath();
  if (!hooked.empty()) return hooked;
  return SystemExePath();
}

std::filesystem::path ExeFolder() { return ExePath().parent_path(); }

std::string ExeBaseName() { return PathToUtf8(ExePath().stem()); }

}  // namespace vestrel
