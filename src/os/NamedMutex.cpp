#include "os/NamedMutex.h"

#include <cstdlib>

#include "os/CodePage.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace vestrel {

#ifdef _WIN32

TNamedMutex::TNamedMutex(const std::string& name) {
  FHandle = CreateMutexW(nullptr, TRUE, Utf8ToWide(name).c_str());
  FAlreadyExists = FHandle != nullptr && GetLastError() == ERROR_ALREADY_EXISTS;
}

// Never released: the system frees it when the process ends.
TNamedMutex::~TNamedMutex() = default;

#else

TNamedMutex::TNamedMutex(const std::string& name) {
  // The lock's folder: VESTREL_LOCK_DIR (tests), the user's runtime folder, else /tmp with the
  // user's id in the name, so each user has a lock of his own as each logon has on Windows.
  std::string path;
  if (const char* dir = std::getenv("VESTREL_LOCK_DIR"); dir && *dir) {
    path = std::string(dir) + "/" + name + ".lock";
  } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    path = std::string(runtime) + "/" + name + ".lock";
  } else {
    path = "/tmp/" + name + "-" + std::to_string(getuid()) + ".lock";
  }
  FFd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (FFd < 0) return;
  if (flock(FFd, LOCK_EX | LOCK_NB) != 0) FAlreadyExists = true;
}

TNamedMutex::~TNamedMutex() {
  if (FFd >= 0) close(FFd);
}

#endif

}  // namespace vestrel
