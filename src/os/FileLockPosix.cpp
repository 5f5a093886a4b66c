#include "os/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace vestrel {

std::unique_ptr<TFileLock> TFileLock::Open(const std::filesystem::path& path) {
  // The service and an operator's command may run under different accounts: the file is made
  // writable for all who may open the folder, and one that cannot be written is still locked
  // (flock needs no write access).
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + path.string());
  std::unique_ptr<TFileLock> lock(new TFileLock());
  lock->FDescriptor = fd;
  return lock;
}

// flock, not fcntl: its locks belong to the open file, so two locks of one process exclude each
// other as two processes' do.
bool TFileLock::TryLock() { return flock(FDescriptor, LOCK_EX | LOCK_NB) == 0; }

bool TFileLock::Names(const std::filesystem::path& path) const {
  struct stat held {}, named {};
  return fstat(FDescriptor, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

TFileLock::~TFileLock() {
  if (FDescriptor >= 0) close(FDescriptor);  // closing the last descriptor lets the lock go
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
