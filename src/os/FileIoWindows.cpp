#include "os/FileIo.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "os/CodePage.h"

namespace vestrel {

std::FILE* OpenCFile(const std::filesystem::path& path, const char* mode) {
  if (std::string(mode) != "rb") return _wfopen(path.c_str(), Utf8ToWide(mode).c_str());
  // A reader shares delete, so it never stops another process from replacing the file (the
  // service and an operator's command both rewrite the configuration); and a replace under way
  // holds the name for a moment, so a sharing violation is tried again for a little while.
  HANDLE h = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt <= 100; ++attempt) {
    h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION) break;
    Sleep(10);
  }
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    errno = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ENOENT
            : error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ? EACCES
                                                                              : EIO;
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    return nullptr;
  }
  std::FILE* file = _fdopen(fd, "rb");
  if (!file) _close(fd);
  return file;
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
    // Another process reading the file for a moment (an operator's command beside the service)
    // makes the move fail with a sharing violation: it is tried again for a little while.
    for (int attempt = 0; ok; ++attempt) {
      if (MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) break;
      const DWORD error = GetLastError();
      if (attempt >= 100 || (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED)) ok = false;
      else Sleep(10);
    }
  }
  if (!ok) DeleteFileW(temp.c_str());
  return ok;
}

const char* SystemLineEnd() { return "\r\n"; }

}  // namespace vestrel
