// The operating system's ids of the calling thread (the id a log line carries) and process.
#pragma once

#include <cstdint>

namespace vestrel {

// Id of the calling thread as the OS knows it (GetCurrentThreadId on Windows, gettid on Linux).
uint32_t CurrentThreadId();

// Id of this process as the system's task list shows it.
uint32_t CurrentProcessId();

}  // namespace vestrel
