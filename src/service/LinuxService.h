// Installing and removing the program as a systemd service (the Linux counterpart of the Windows
// service registration).
#pragma once

#include <filesystem>
#include <string>

namespace vestrel {

// The unit file's folder: VESTREL_SYSTEMD_DIR when set, else /etc/systemd/system.
std::filesystem::path SystemdUnitFolder();

// The unit text for the executable: description CfgServiceDescription, restart on failure.
std::string SystemdUnitText(const std::filesystem::path& exePath);

// Writes (Install) or removes (Uninstall) "<WindowsServiceId>.service". Throws std::runtime_error with
// the reason.
void InstallSystemdUnit(const std::filesystem::path& exePath);
void UninstallSystemdUnit();

}  // namespace vestrel
