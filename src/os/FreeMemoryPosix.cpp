/*
 * malloc_trim walks the arenas; 0 keeps no spare top padding.
 */
#include "os/FreeMemory.h"

#include <malloc.h>

namespace vestrel {

void ReturnFreedMemory() { malloc_trim(0); }

}  // namespace vestrel
