/*
 * Gives the Windows answers, and detects Wine at run time by looking for a kernel32 export that
 * Windows itself lacks.
 */
#include "os/SystemOdbc.h"

#include <windows.h>

#include "os/ExePath.h"

namespace vestrel {

const char* SystemSqlServerDriver() { return "SQL Server"; }

void PrepareOdbcTextConversion() {}

std::string OdbcFileName(const std::filesystem::path& path) {
  using TWineUnixName = char*(__cdecl*)(LPCWSTR);
  if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll")) {
    if (auto toUnix = reinterpret_cast<TWineUnixName>(
            reinterpret_cast<void*>(GetProcAddress(kernel, "wine_get_unix_file_name")))) {
      if (char* unixName = toUnix(path.wstring().c_str())) {
        std::string text = unixName;
        // The name was allocated on the process heap, so it is freed there, after the copy.
        HeapFree(GetProcessHeap(), 0, unixName);
        return text;
      }
    }
  }
  return PathToUtf8(path);
}

}  // namespace vestrel
