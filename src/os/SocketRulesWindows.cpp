/*
 * Fixed answers for Windows: numbers pass unchanged, address reuse off.
 */
#include "os/SocketRules.h"

namespace vestrel {

int WinsockErrorNumber(int systemValue) { return systemValue; }

bool ListenerReusesAddress() { return false; }

}  // namespace vestrel
