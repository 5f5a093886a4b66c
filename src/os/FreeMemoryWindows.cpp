/*
 * Compacts the process's default heap; other heaps are left alone.
 */
#include "os/FreeMemory.h"

#include <windows.h>

namespace vestrel {

void ReturnFreedMemory() { HeapCompact(GetProcessHeap(), 0); }

}  // namespace vestrel
