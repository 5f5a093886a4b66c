/*
 * Asks the kernel for both ids; in the main thread they are equal.
 */
#include "os/ThreadId.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace vestrel {

uint32_t CurrentThreadId() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

uint32_t CurrentProcessId() { return static_cast<uint32_t>(::getpid()); }

}  // namespace vestrel
