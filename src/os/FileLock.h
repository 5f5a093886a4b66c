// An exclusive lock on a file that other processes, and other locks of this one, respect; the
// system lets it go when its holder does or when the holder's process ends, however it ends.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace vestrel {

class TFileLock {
 public:
  // Takes the lock on path (the file is made when missing, writable by all who may use it),
  // trying until wait has passed or giveUp (asked between tries) says so. Returns null when
  // another holder kept it. Throws std::system_error when the file can be neither made nor opened.
  static std::unique_ptr<TFileLock> Take(const std::filesystem::path& path, std::chrono::milliseconds wait,
                                         const std::function<bool()>& giveUp = nullptr);
  ~TFileLock();

  TFileLock(const TFileLock&) = delete;
  TFileLock& operator=(const TFileLock&) = delete;

 private:
  TFileLock() = default;
  // The system's part: opens (making it when missing) the file, or throws std::system_error; one
  // try at the lock without waiting; and whether path still names the file this lock holds (a
  // lock on a file someone deleted or replaced excludes nobody who opens the path afresh).
  static std::unique_ptr<TFileLock> Open(const std::filesystem::path& path);
  bool TryLock();
  bool Names(const std::filesystem::path& path) const;

  void* FHandle = nullptr;  // HANDLE (Windows)
  int FDescriptor = -1;     // file descriptor (Linux)
};

// The first bytes of a file in which a lock's holder notes itself ("" when none or unreadable).
std::string FileLockNote(const std::filesystem::path& path);

}  // namespace vestrel
