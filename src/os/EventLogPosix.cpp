/*
 * Accepts the event and does nothing, so callers need no platform check.
 */
#include "os/EventLog.h"

namespace vestrel {

void WriteApplicationEvent(const std::string&, unsigned, TEventLevel, const std::string&) {}

}  // namespace vestrel
