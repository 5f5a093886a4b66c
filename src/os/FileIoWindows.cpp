#include "os/FileIo.h"

#include <windows.h>

#include "os/CodePage.h"

namespace vestrel {

std::FILE* OpenCFile(const std::filesystem::path& path, const char* mode) {
  return _wfopen(path.c_str(), Utf8ToWide(mode).c_str());
}

std::filesystem::path ReplacementTempPath(const std::filesystem::path& path) {
  return path.parent_path() / (path.filename().native() + L"." + std::to_wstring(GetCurrentProcessId()) + L"." +
                               std::to_wstring(GetCurrentThreadId()) + L".tmp~");
}

bool ReplaceFileContents(const std::filesystem::path& path, const std::string& bytes) {
  const std::filesystem::path temp = ReplacementTempPath(path);
  bool ok = false;
  HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    ok = bytes.empty() ||
         (WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
          written == bytes.size());
    ok = CloseHandle(h) && ok;
    ok = ok && MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  }
  if (!ok) DeleteFileW(temp.c_str());
  return ok;
}

const char* SystemLineEnd() { return "\r\n"; }

}  // namespace vestrel
