// An exclusive lock on one byte of a file that must not be deleted under its holders (the plant's
// own database file): unlike a lock file beside it, nobody can take the same lock twice by
// removing a file. Other processes and other locks of this one respect it; the system lets it go
// when the holder does or when its process ends, however it ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace vestrel {

class TByteLock {
 public:
  // Takes the lock on the byte at offset of the existing file path (far beyond what the file's
  // own users lock), trying until wait has passed or giveUp (asked between tries) says so.
  // Returns null when another holder kept it. Throws std::system_error when the file cannot be
  // opened.
  static std::unique_ptr<TByteLock> Take(const std::filesystem::path& path, uint64_t offset,
                                         std::chrono::milliseconds wait, const std::function<bool()>& giveUp = nullptr);
  ~TByteLock();

  TByteLock(const TByteLock&) = delete;
  TByteLock& operator=(const TByteLock&) = delete;

 private:
  TByteLock() = default;
  // The system's part: a handle of the file for this lock, one try at the byte, and letting go.
  static std::unique_ptr<TByteLock> Open(const std::filesystem::path& path, uint64_t offset);
  bool TryLock();

  uint64_t FOffset = 0;
  std::string FPath;  // the file as the system knows it (Linux: device and inode)
  void* FHandle = nullptr;  // HANDLE (Windows)
  int FDescriptor = -1;     // file descriptor (Linux), lent by the process's pool of the file
  bool FHeld = false;
};

}  // namespace vestrel
