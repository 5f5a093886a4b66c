#include "config/NetworkSettings.h"

#include <filesystem>

#include "config/ConfigKeys.h"
#include "config/ProfileFile.h"
#include "os/ExePath.h"

namespace vestrel {

namespace {

std::string Setting(const TConfigFile& config, const char* name) {
  return ReadKey(ConfigKey("Network", name), config.StoredText("Network", name)).Value;
}

}  // namespace

TNetSettings ReadNetSettings(const TConfigFile& config) {
  TNetSettings settings;
  settings.CaFile = Setting(config, "CaFile");
  if (!settings.CaFile.empty()) {
    const std::filesystem::path file = Utf8ToPath(settings.CaFile);
    if (file.is_relative()) settings.CaFile = PathToUtf8(config.ConfigFileName().parent_path() / file);
  }
  settings.Proxy.Proxy = Setting(config, "Proxy");
  settings.Proxy.NoProxy = Setting(config, "NoProxy");
  return settings;
}

TNetSettings NetSettingsIfReadable(const TConfigFile& config) {
  try {
    return ReadNetSettings(config);
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace vestrel
