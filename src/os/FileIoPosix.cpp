#include "os/FileIo.h"

#include "os/ThreadId.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vestrel {

std::FILE* OpenCFile(const std::filesystem::path& path, const char* mode) { return std::fopen(path.c_str(), mode); }

std::filesystem::path ReplacementTempPath(const std::filesystem::path& path) {
  return path.parent_path() / (path.filename().native() + "." + std::to_string(::getpid()) + "." +
                               std::to_string(CurrentThreadId()) + ".tmp~");
}

bool ReplaceFileContents(const std::filesystem::path& path, const std::string& bytes) {
  const std::filesystem::path temp = ReplacementTempPath(path);
  bool ok = false;
  auto writeAll = [&bytes](int fd) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  };
  // The file holds the platform password in the clear: a new one is private to its owner.
  mode_t mode = S_IRUSR | S_IWUSR;
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists) {
    mode = st.st_mode & 07777;
    // An existing file that this process may not write is refused, not replaced behind its
    // owner's back (the rename below would succeed in a writable folder).
    if (::access(path.c_str(), W_OK) != 0) return false;
  }
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR);
  bool ownerKept = true;
  if (fd >= 0) {
    ok = writeAll(fd);
    if (exists && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
      ownerKept = ::fchown(fd, st.st_uid, st.st_gid) == 0;
    }
    ok = ::fchmod(fd, mode) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ownerKept && ::rename(temp.c_str(), path.c_str()) == 0;
  }
  if (!ok) ::unlink(temp.c_str());
  if (fd >= 0 && !ownerKept) {
    // Another user's file that we may write but not give away: rewritten in place, so its owner
    // and mode stay as they are.
    const int in = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ok = in >= 0 && writeAll(in);
    if (in >= 0) ok = ::close(in) == 0 && ok;
  }
  return ok;
}

const char* SystemLineEnd() { return "\n"; }

}  // namespace vestrel
