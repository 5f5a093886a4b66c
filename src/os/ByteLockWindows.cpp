#include "os/ByteLock.h"

#include <windows.h>

#include <system_error>

#include "os/ExePath.h"

namespace vestrel {

namespace {

OVERLAPPED At(uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

}  // namespace

std::unique_ptr<TByteLock> TByteLock::Open(const std::filesystem::path& path, uint64_t offset) {
  // Shared as the database's own users share it; never made here, since a lock on a file made
  // anew excludes nobody. A handle lets go of only its own locks when it closes.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "cannot open " + PathToUtf8(path));
  }
  std::unique_ptr<TByteLock> lock(new TByteLock());
  lock->FHandle = h;
  lock->FOffset = offset;
  return lock;
}

bool TByteLock::TryLock() {
  OVERLAPPED at = At(FOffset);
  return FHeld = LockFileEx(static_cast<HANDLE>(FHandle), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                            &at) != 0;
}

TByteLock::~TByteLock() {
  if (!FHandle) return;
  if (FHeld) {
    OVERLAPPED at = At(FOffset);
    UnlockFileEx(static_cast<HANDLE>(FHandle), 0, 1, 0, &at);
  }
  CloseHandle(static_cast<HANDLE>(FHandle));
}

}  // namespace vestrel
