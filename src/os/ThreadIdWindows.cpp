/*
 * Wraps the two Win32 calls, whose DWORD ids fit uint32_t exactly.
 */
#include "os/ThreadId.h"

#include <windows.h>

namespace vestrel {

uint32_t CurrentThreadId() { return static_cast<uint32_t>(GetCurrentThreadId()); }

uint32_t CurrentProcessId() { return static_cast<uint32_t>(GetCurrentProcessId()); }

}  // namespace vestrel
