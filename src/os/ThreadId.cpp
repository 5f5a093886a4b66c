/*
 * Returns the system's id of the calling thread, by the raw gettid call outside Windows.
 */
#include "os/ThreadId.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace vestrel {

uint32_t CurrentThreadId() {
#ifdef _WIN32
  return static_cast<uint32_t>(GetCurrentThreadId());
#else
  return static_cast<uint32_t>(::syscall(SYS_gettid));
#endif
}

}  // namespace vestrel
