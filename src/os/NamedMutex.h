// The single-instance guard: a named lock held until the process ends (a Windows mutex; on Linux
// an exclusive lock on a file in the user's runtime folder).
#pragma once

#include <string>

namespace vestrel {

class TNamedMutex {
 public:
  // Creates or opens the lock of that name and tries to own it.
  explicit TNamedMutex(const std::string& name);
  ~TNamedMutex();
  TNamedMutex(const TNamedMutex&) = delete;
  TNamedMutex& operator=(const TNamedMutex&) = delete;

  // True when another process holds the lock already, or holds it so that this process may not
  // even open it. A lock that could not be made for another reason reports false (the start goes
  // on unguarded).
  bool AlreadyExists() const { return FAlreadyExists; }

 private:
  bool FAlreadyExists = false;
  int FDescriptor = -1;  // the lock file's (Linux); the Windows mutex needs no member
};

}  // namespace vestrel
