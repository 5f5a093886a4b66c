// Gives the memory the process freed back to the system.
#pragma once

namespace vestrel {

// Returns freed heap memory to the system where the allocator keeps it (Linux: each thread's
// arena keeps what the thread freed, so megabytes built and freed by one of many connection
// threads would otherwise stay with the process). Takes a few milliseconds; call it after a big
// answer is gone, not per request.
void ReturnFreedMemory();

}  // namespace vestrel
