/*
 * Joins uname's system name, release and machine, or answers "unknown" on failure.
 */
#include "os/SystemName.h"

#include <sys/utsname.h>

namespace vestrel {

std::string SystemName() {
  utsname name{};
  if (uname(&name) != 0) return "unknown";
  return std::string(name.sysname) + " " + name.release + " " + name.machine;
}

}  // namespace vestrel
