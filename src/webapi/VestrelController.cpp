/*
 * Turns a routed action name into one operation of a platform session and puts the returned text
 * in the answer. ActionTable pairs names with handlers; both the published names and the lookup in
 * Invoke read it, so the two cannot drift apart. The session links the steps of a request:
 * OnBeforeAction opens it, Invoke runs the handler on it and OnAfterAction frees it. Handlers take
 * their parameters as text from the request context.
 */
#include "webapi/VestrelController.h"

#include "dbutil/RowsToJson.h"
#include "push/RunPush.h"

#include <functional>
#include <stdexcept>
#include <utility>

namespace vestrel {

void SetHeaders(TWebContext& context) {
  context.Response.SetHeader("Access-Control-Allow-Origin", "*");
  context.Response.SetHeader("Access-Control-Allow-Methods", "POST");
  context.Response.SetHeader("Access-Control-Allow-Headers", "x-requested-with,content-type");
}

TVestrel_Controller::TVestrel_Controller(TSessionFactory makeSession) : FMakeSession(std::move(makeSession)) {}

namespace {

using TAction = std::function<std::string(TPlatformSession&, const TWebContext&)>;

// The routes and what each runs, in one table: a name cannot be routed without its handler. A
// push's route is its kind's operation, one for each kind of the registry.
const std::vector<std::pair<std::string, TAction>>& ActionTable() {
  // Built once, on the first call. Later calls return the same table, so pointers to its entries
  // stay valid.
  static const std::vector<std::pair<std::string, TAction>> table = [] {
    std::vector<std::pair<std::string, TAction>> routes = {
      {"GetToken",
       [](TPlatformSession& m, const TWebContext& c) { return m.GetToken(c.Param("loginId"), c.Param("passWord")); }},
      {"GetContractList",
       [](TPlatformSession& m, const TWebContext& c) {
         std::string startDate = c.Param("startDate");
         std::string endDate = c.Param("endDate");
         // A missing or empty date skips normalizing and reaches the session as an empty string.
         if (!startDate.empty()) startDate = NormalizedDateTime(startDate);
         if (!endDate.empty()) endDate = NormalizedDateTime(endDate);
         return m.GetContractList(startDate, endDate);
       }},
    };
    for (const TPushKind& kind : PushKinds()) {
      // The registry's kinds live as long as the program.
      routes.emplace_back(kind.Operation, [&kind](TPlatformSession& m, const TWebContext&) {
        return RunPush(m.PushContext(), kind);
      });
    }
    routes.emplace_back("SynOnLine", [](TPlatformSession& m, const TWebContext&) { return m.SynOnLine(); });
    return routes;
  }();
  return table;
}

}  // namespace

const std::vector<std::string>& TVestrel_Controller::Actions() const {
  static const std::vector<std::string> actions = [] {
    std::vector<std::string> names;
    for (const auto& entry : ActionTable()) names.push_back(entry.first);
    return names;
  }();
  return actions;
}

void TVestrel_Controller::OnBeforeAction(TWebContext& context, const std::string&, bool&) {
  SetHeaders(context);
  // A session already held is kept; opening comes after the headers, so they are set even when it
  // throws.
  if (!FSession) {
    FSession = OpenPlatformSession(FMakeSession);
  }
}

void TVestrel_Controller::Invoke(TWebContext& context, const std::string& action) {
  // Without a session nothing runs and the answer stays as it is.
  if (!FSession) return;
  const TAction* run = nullptr;
  for (const auto& entry : ActionTable()) {
    if (entry.first == action) run = &entry.second;
  }
  if (!run) throw std::logic_error("No handler for the action " + action);
  // The handler runs before status, type and body are set, so one that throws leaves these three
  // untouched here.
  const std::string text = (*run)(*FSession, context);
  context.Response.Status = 200;
  context.Response.SetHeader("Content-Type", "application/json; charset=utf-8");
  context.Response.Body = text;
}

void TVestrel_Controller::OnAfterAction(TWebContext&, const std::string&) { FSession.reset(); }

}  // namespace vestrel
