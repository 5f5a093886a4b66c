// The one place a platform session and its plant database are opened: for a request of the local
// API, the heartbeat, the health probe and the operator's commands.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "sync/PlatformSession.h"

namespace vestrel {

// Makes a platform session, its connection not yet defined (the platform's transport unless a test
// gives another).
using TSessionFactory = std::function<std::unique_ptr<TPlatformSession>()>;

// The program's own: sessions of state (which outlives them) that post to the platform this
// program was built for.
TSessionFactory ProgramSessions(TProgramState& state);

// A session from make whose connection carries the configured
// "Database" definition and is open (DoDatabaseConfig; its errors are thrown). With description,
// the definition's description is stored there and a failed open throws it with the driver's own
// diagnostic (OpenDatabaseAsConfigured, for a caller that shows it).
std::unique_ptr<TPlatformSession> OpenPlatformSession(const TSessionFactory& make, std::string* description = nullptr);

}  // namespace vestrel
