/*
 * Opens, checks and reads a file through one handle, which the object owns and its destructor
 * closes.
 */
#include "os/ReadFile.h"

#include <windows.h>

namespace vestrel {

std::unique_ptr<TReadFile> TReadFile::Open(const std::filesystem::path& path) {
  // Sharing all three ways lets other programs write, rename or delete the file while it is open
  // here.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    CloseHandle(h);
    return nullptr;
  }
  std::unique_ptr<TReadFile> file(new TReadFile());
  file->FHandle = h;
  // The size comes in two 32-bit halves: high 1 and low 5 give 4294967301.
  file->FSize = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  const uint64_t ticks = (static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                         info.ftLastWriteTime.dwLowDateTime;
  // 100-ns ticks since 1601 to seconds since 1970.
  file->FModified = static_cast<std::time_t>(ticks / 10000000ULL - 11644473600ULL);
  return file;
}

TReadFile::~TReadFile() {
  if (FHandle) CloseHandle(static_cast<HANDLE>(FHandle));
}

long long TReadFile::Read(char* buffer, std::size_t size) {
  DWORD got = 0;
  // At the end of the file ReadFile succeeds with got at 0, which keeps the end apart from an
  // error.
  if (!ReadFile(static_cast<HANDLE>(FHandle), buffer, static_cast<DWORD>(size), &got, nullptr)) return -1;
  return got;
}

}  // namespace vestrel
