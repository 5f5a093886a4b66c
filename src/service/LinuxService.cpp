/*
 * Builds the text of a systemd unit and writes it to the unit folder, or deletes it from there.
 * Install and uninstall get the path from the same helper, so an uninstall finds the unit only
 * while the folder and the service id are what they were at the install. systemctl is not called
 * here: the unit is neither enabled nor started by these functions.
 */
#include "service/LinuxService.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "config/ConfigFile.h"
#include "config/TextFile.h"
#include "os/ExePath.h"

namespace vestrel {
namespace {

// systemd's quoting of one command-line word.
std::string Quoted(const std::string& word) {
  std::string out = "\"";
  for (char c : word) {
    // A quote or a backslash inside the word gets a backslash in front, so it does not end the
    // quoted word.
    if (c == '"' || c == '\\') out += '\\';
    if (c == '%') out += '%';  // "%%" is a literal percent sign
    out += c;
  }
  return out + "\"";
}

std::filesystem::path UnitPath() { return SystemdUnitFolder() / (WindowsServiceId() + ".service"); }

}  // namespace

std::filesystem::path SystemdUnitFolder() {
  // A variable that is set but empty counts as unset.
  if (const char* dir = std::getenv("VESTREL_SYSTEMD_DIR"); dir && *dir) return Utf8ToPath(dir);
  return "/etc/systemd/system";
}

std::string SystemdUnitText(const std::filesystem::path& exePath) {
  const std::string exe = PathToUtf8(exePath);
  const std::string folder = PathToUtf8(exePath.parent_path());
  return "[Unit]\n"
         "Description=" + CfgServiceDescription() + "\n"
         "After=network-online.target\n"
         "Wants=network-online.target\n"
         "\n"
         "[Service]\n"
         "Type=simple\n"
         "ExecStart=" + Quoted(exe) + "\n"
         "WorkingDirectory=" + Quoted(folder) + "\n"
         "Restart=on-failure\n"
         "RestartSec=10\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

void InstallSystemdUnit(const std::filesystem::path& exePath) {
  const std::filesystem::path unit = UnitPath();
  std::error_code ec;
  // The folder is not created. With ec, a failed lookup counts as a missing folder instead of
  // throwing a filesystem_error.
  if (!std::filesystem::is_directory(unit.parent_path(), ec)) {
    throw std::runtime_error("Unit folder " + PathToUtf8(unit.parent_path()) + " does not exist");
  }
  std::ofstream out(unit, std::ios::binary | std::ios::trunc);
  out << SystemdUnitText(exePath);
  // Closing flushes the buffer, so a disk that fills up only now still shows in the stream state
  // tested next.
  out.close();
  if (!out) throw std::runtime_error(UnableToWriteText(unit));
}

void UninstallSystemdUnit() {
  const std::filesystem::path unit = UnitPath();
  std::error_code ec;
  // remove answers false both for a missing file (ec clear) and for a failed removal (ec set); ec
  // picks the message.
  if (!std::filesystem::remove(unit, ec)) {
    throw std::runtime_error(ec ? ec.message() + ": " + PathToUtf8(unit) : "No such unit: " + PathToUtf8(unit));
  }
}

}  // namespace vestrel
