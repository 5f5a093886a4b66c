// The operating system's id of the calling thread (the id a log line carries).
#pragma once

#include <cstdint>

namespace vestrel {

// Id of the calling thread as the OS knows it (GetCurrentThreadId on Windows, gettid on Linux).
uint32_t CurrentThreadId();

}  // namespace vestrel
