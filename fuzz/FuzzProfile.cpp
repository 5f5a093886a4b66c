// The profile file: any bytes as the file, a key read, written and read back.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/ProfileFile.h"
#include "config/TextFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vestrel;
  static const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("vestrel-fuzz-" + std::to_string(getpid()) + ".cfg");
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  ReadProfileValue(file, "Service", "APIPort");
  WriteProfileValue(file, "Service", "APIPort", "7021");
  // The value written is the value read, whatever the file held around it.
  if (ReadProfileValue(file, "Service", "APIPort") != std::optional<std::string>("7021")) __builtin_trap();
  WriteProfileValue(file, "Database", "Server", "db.plant");
  if (ReadProfileValue(file, "Database", "Server") != std::optional<std::string>("db.plant")) __builtin_trap();
  return 0;
}
