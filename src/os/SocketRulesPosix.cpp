/*
 * Fixed answers for Linux: no Winsock number, address reuse on.
 */
#include "os/SocketRules.h"

namespace vestrel {

int WinsockErrorNumber(int) { return 0; }

bool ListenerReusesAddress() { return true; }

}  // namespace vestrel
