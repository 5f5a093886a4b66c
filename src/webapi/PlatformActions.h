// The local API's platform actions: six POST routes, each running one operation of a platform
// session made for the request (with its own pooled database connection) and answering its text.
#pragma once

#include <vector>

#include "sync/SessionFactory.h"
#include "webapi/WebEngine.h"

namespace vestrel {

// How the request log line names the actions' handler, as it always has
// ("... -> VestrelController.TVestrel_Controller.SynOnLine - 200 OK").
inline constexpr char kPlatformActionsClass[] = "VestrelController.TVestrel_Controller";

// Adds the three cross-origin headers to the answer being prepared.
void SetHeaders(TWebContext& context);

// The actions over sessions of makeSession: GetToken, GetContractList, one push per kind of the
// registry and SynOnLine. Each sets the headers, opens the request's session by
// OpenPlatformSession (its error ends the request) and frees it when the action ends.
std::vector<TAction> PlatformActions(TSessionFactory makeSession);

// Adds PlatformActions to web under kPlatformActionsClass.
void AddPlatformActions(TWebEngine& web, TSessionFactory makeSession);

}  // namespace vestrel
