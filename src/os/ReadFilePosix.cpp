/*
 * Opens, checks and reads a file through one descriptor, which the object owns and its destructor
 * closes.
 */
#include "os/ReadFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vestrel {

std::unique_ptr<TReadFile> TReadFile::Open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  // fstat asks the descriptor, not the path, so the checked file is the one read later.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  std::unique_ptr<TReadFile> file(new TReadFile());
  file->FDescriptor = fd;
  file->FSize = static_cast<uint64_t>(st.st_size);
  file->FModified = st.st_mtime;
  return file;
}

TReadFile::~TReadFile() {
  if (FDescriptor >= 0) ::close(FDescriptor);
}

long long TReadFile::Read(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(FDescriptor, buffer, size);
    // An interrupting signal is no failure: the same read is simply tried again.
    if (n >= 0 || errno != EINTR) return n;
  }
}

}  // namespace vestrel
