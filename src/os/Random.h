// Random bytes from the operating system's own source (getrandom on Linux, the system's preferred
// generator on Windows): fit for keys that must never repeat between runs.
#pragma once

#include <cstddef>

namespace vestrel {

// Fills size bytes at buffer. Throws std::runtime_error when the system gives none.
void FillRandomBytes(void* buffer, std::size_t size);

}  // namespace vestrel
