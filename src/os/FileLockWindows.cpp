/*
 * Implements the lock as an exclusive byte-range lock on an open file handle. Open makes the
 * handle, TryLock locks one byte through it, Names compares the file behind it with the one at the
 * path, and the destructor unlocks and closes. The lock belongs to the handle, so two TFileLock
 * objects in one process exclude each other as well.
 */
#include "os/FileLock.h"

#include <windows.h>

#include <system_error>

namespace vestrel {

namespace {

// The byte that is locked lies far beyond the file's bytes, so its readers never meet the lock
// (Windows' byte-range locks are mandatory).
constexpr DWORD kLockOffsetHigh = 1;

}  // namespace

std::unique_ptr<TFileLock> TFileLock::Open(const std::filesystem::path& path) {
  // Sharing everything lets other contenders open the file too; exclusion comes from the byte lock
  // alone. Sharing delete means the file can be deleted or replaced while held, which is why Names
  // exists.
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  // Another account's file that this one may only read can still be locked.
  if (h == INVALID_HANDLE_VALUE) {
    // OPEN_EXISTING, because a read-only attempt is only of use for a file that is already there.
    h = CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (h == INVALID_HANDLE_VALUE) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "cannot open " + path.string());
  }
  std::unique_ptr<TFileLock> lock(new TFileLock());
  lock->FHandle = h;
  return lock;
}

bool TFileLock::TryLock() {
  OVERLAPPED at{};
  // With Offset 0 and OffsetHigh 1 the locked byte is at 4 GiB; Windows allows locking past the
  // end of a file.
  at.OffsetHigh = kLockOffsetHigh;
  return LockFileEx(static_cast<HANDLE>(FHandle), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
}

bool TFileLock::Names(const std::filesystem::path& path) const {
  // Zero access rights are enough to query the file's identity, so this works even where reading
  // is denied.
  HANDLE named = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION a{}, b{};
  // Volume serial and file index together identify a file; both handles stay open during the
  // comparison.
  const bool same = GetFileInformationByHandle(static_cast<HANDLE>(FHandle), &a) &&
                    GetFileInformationByHandle(named, &b) && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
                    a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
  CloseHandle(named);
  return same;
}

TFileLock::~TFileLock() {
  if (!FHandle) return;
  OVERLAPPED at{};
  at.OffsetHigh = kLockOffsetHigh;
  // The range must match the one TryLock locked: one byte at the same offset.
  UnlockFileEx(static_cast<HANDLE>(FHandle), 0, 1, 0, &at);
  CloseHandle(static_cast<HANDLE>(FHandle));
}

std::string FileLockNote(const std::filesystem::path& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "";
  char buffer[512];
  DWORD n = 0;
  // Reads at most 512 bytes from the start, clear of the locked byte, so a note can be read while
  // the lock is held.
  const BOOL ok = ReadFile(h, buffer, sizeof buffer, &n, nullptr);
  CloseHandle(h);
  return ok && n > 0 ? std::string(buffer, n) : "";
}

}  // namespace vestrel
