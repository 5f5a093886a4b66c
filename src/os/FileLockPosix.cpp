#include "os/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <thread>

namespace vestrel {

std::unique_ptr<TFileLock> TFileLock::Take(const std::filesystem::path& path, std::chrono::milliseconds wait) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  // flock, not fcntl: its locks belong to the open file, so two locks of one process exclude each
  // other as two processes' do.
  const auto end = std::chrono::steady_clock::now() + wait;
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (std::chrono::steady_clock::now() >= end) {
      close(fd);
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::unique_ptr<TFileLock> lock(new TFileLock());
  lock->FDescriptor = fd;
  return lock;
}

TFileLock::~TFileLock() {
  if (FDescriptor >= 0) close(FDescriptor);  // closing the last descriptor lets the lock go
}

void TFileLock::Describe(const std::string& note) {
  if (ftruncate(FDescriptor, 0) != 0) return;
  [[maybe_unused]] const ssize_t written = pwrite(FDescriptor, note.data(), note.size(), 0);
}

std::string FileLockNote(const std::filesystem::path& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  char buffer[512];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  close(fd);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
}

}  // namespace vestrel
