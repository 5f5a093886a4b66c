#include "os/NamedMutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>

namespace vestrel {

TNamedMutex::TNamedMutex(const std::string& name) {
  // The lock's folder: the user's runtime folder, else /tmp with the user's id in the name, so
  // each user has a lock of his own as each logon has on Windows.
  std::string path;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    path = std::string(runtime) + "/" + name + ".lock";
  } else {
    path = "/tmp/" + name + "-" + std::to_string(getuid()) + ".lock";
  }
  FDescriptor = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (FDescriptor < 0) return;
  if (flock(FDescriptor, LOCK_EX | LOCK_NB) != 0) FAlreadyExists = true;
}

TNamedMutex::~TNamedMutex() {
  if (FDescriptor >= 0) close(FDescriptor);
}

}  // namespace vestrel
