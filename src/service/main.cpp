// Process entry of the plant reporting service.

#include <string>

#include "BuildSettings.h"
#include "config/ConfigFile.h"
#include "log/Logger.h"

namespace {

bool IsLoopbackUrl(const std::string& url) {
  const std::string host = url.substr(url.find("://") + 3);
  return host == "localhost" || host.rfind("127.", 0) == 0 || host == "[::1]";
}

int Run() {
  using namespace vestrel;
  InitLogger();
  const std::string platform = std::string(VESTREL_PLATFORM_URL) + ":" + std::to_string(VESTREL_PLATFORM_PORT);
  if (IsLoopbackUrl(VESTREL_PLATFORM_URL)) {
    LogWarning("Platform address " + platform +
               " is a loopback address: this build reports to a local stand-in, not to the platform");
  }
  try {
    TConfigFile::InitConfigFile();
  } catch (const std::exception& e) {
    LogError(e.what());
  }
  ShutdownLogger();
  return 0;
}

}  // namespace

#ifdef _WIN32
int wmain() { return Run(); }
#else
int main() { return Run(); }
#endif
