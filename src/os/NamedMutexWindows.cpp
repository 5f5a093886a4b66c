#include "os/NamedMutex.h"

#include <windows.h>

#include "os/CodePage.h"

namespace vestrel {

// The handle is kept open, never released nor closed: the system frees the mutex when the process
// ends.
TNamedMutex::TNamedMutex(const std::string& name) {
  const HANDLE handle = CreateMutexW(nullptr, TRUE, Utf8ToWide(name).c_str());
  const DWORD error = GetLastError();
  // A mutex this process may not open is still another instance's: an elevated run's, seen from a
  // run without elevation in the same logon.
  FAlreadyExists = (handle != nullptr && error == ERROR_ALREADY_EXISTS) || (handle == nullptr && error == ERROR_ACCESS_DENIED);
}

TNamedMutex::~TNamedMutex() = default;

}  // namespace vestrel
