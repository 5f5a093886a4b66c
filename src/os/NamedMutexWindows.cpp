#include "os/NamedMutex.h"

#include <windows.h>

#include "os/CodePage.h"

namespace vestrel {

// The handle is kept open, never released nor closed: the system frees the mutex when the process
// ends.
TNamedMutex::TNamedMutex(const std::string& name) {
  const HANDLE handle = CreateMutexW(nullptr, TRUE, Utf8ToWide(name).c_str());
  FAlreadyExists = handle != nullptr && GetLastError() == ERROR_ALREADY_EXISTS;
}

TNamedMutex::~TNamedMutex() = default;

}  // namespace vestrel
