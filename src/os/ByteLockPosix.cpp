#include "os/ByteLock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace vestrel {

namespace {

// Descriptors of the locked files, never closed: closing any descriptor of a file lets go every
// classic POSIX lock the process holds on it, and SQLite keeps its own locks on the database that
// way. Open file description locks (F_OFD_SETLK) belong to the descriptor, so each holder gets a
// descriptor of its own from the idle ones, and two holders of this process exclude each other.
struct TDescriptorPool {
  std::mutex Lock;
  std::map<std::string, std::vector<int>> Idle;
};

TDescriptorPool& Pool() {
  static TDescriptorPool* pool = new TDescriptorPool;  // never destroyed, as its descriptors
  return *pool;
}

bool SetLock(int fd, short type, uint64_t offset) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(offset);
  range.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &range) == 0;
}

}  // namespace

std::unique_ptr<TByteLock> TByteLock::Open(const std::filesystem::path& path, uint64_t offset) {
  // Kept by the file itself, not its name: a database made anew under the same name (a test's
  // fresh plant) is another file, whose locks the old descriptors would not meet.
  struct stat named {};
  if (stat(path.c_str(), &named) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot open " + path.string());
  }
  const std::string file = std::to_string(named.st_dev) + ":" + std::to_string(named.st_ino);
  TDescriptorPool& pool = Pool();
  int fd = -1;
  {
    std::lock_guard guard(pool.Lock);
    std::vector<int>& idle = pool.Idle[file];
    if (!idle.empty()) {
      fd = idle.back();
      idle.pop_back();
    }
  }
  // Never made here: the file is the database, and a lock on a file made anew excludes nobody.
  if (fd < 0) {
    fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + path.string());
    struct stat opened {};
    if (fstat(fd, &opened) == 0 && (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)) {
      // Replaced between the two looks: kept under what it is (never closed, see above).
      std::lock_guard guard(pool.Lock);
      pool.Idle[std::to_string(opened.st_dev) + ":" + std::to_string(opened.st_ino)].push_back(fd);
      return Open(path, offset);
    }
  }
  std::unique_ptr<TByteLock> lock(new TByteLock());
  lock->FDescriptor = fd;
  lock->FOffset = offset;
  lock->FPath = file;
  return lock;
}

bool TByteLock::TryLock() { return FHeld = SetLock(FDescriptor, F_WRLCK, FOffset); }

TByteLock::~TByteLock() {
  if (FDescriptor < 0) return;
  if (FHeld) SetLock(FDescriptor, F_UNLCK, FOffset);
  TDescriptorPool& pool = Pool();
  std::lock_guard guard(pool.Lock);
  pool.Idle[FPath].push_back(FDescriptor);
}

}  // namespace vestrel
