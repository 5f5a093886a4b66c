// The /system routes for plant IT: GET /system/health (JSON; 200 when healthy, 503 otherwise),
// GET /system/metrics (Prometheus text), GET /system/journal (the delivery journal's attempts
// that match kind, key, from, to, at most limit; JSON; a bounded number of answers at a time in the
// process), POST /system/release (parked rows sent again) and POST /system/reload (the configuration
// file taken anew, or rejected whole). Values that need the database
// (reachable, backlog per push kind) come from a cache refreshed in the background, so health and
// metrics answer at once even while the database hangs; the answer says how old they are.
#pragma once

#include <memory>

#include "alerts/AlertStates.h"
#include "sync/ProgramState.h"
#include "sync/SessionFactory.h"
#include "webapi/HealthProbe.h"
#include "webapi/WebEngine.h"

namespace vestrel {

// Adds the /system routes to the web engine; probe reads the database (none: a probe of sessions
// from makeSession), state gives the journal, the login and the activity records they show, alerts
// the alerts raised (both outlive the engine).
void AddSystemRoutes(TWebEngine& web, TSessionFactory makeSession, TProgramState& state, const TAlertStates& alerts,
                     std::shared_ptr<THealthProbe> probe = nullptr);

}  // namespace vestrel
