#include "webapi/PlatformActions.h"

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

namespace {

using TActionRun = std::function<std::string(TPlatformSession&, const TWebContext&)>;

// The routes and what each runs, in one table: a name cannot be routed without its handler. A
// push's route is its kind's operation, one for each kind of the registry.
const std::vector<std::pair<std::string, TActionRun>>& ActionTable() {
  static const std::vector<std::pair<std::string, TActionRun>> table = [] {
    std::vector<std::pair<std::string, TActionRun>> routes = {
      {"GetToken",
       [](TPlatformSession& m, const TWebContext& c) { return m.GetToken(c.Param("loginId"), c.Param("passWord")); }},
      {"GetContractList",
       [](TPlatformSession& m, const TWebContext& c) {
         std::string startDate = c.Param("startDate");
         std::string endDate = c.Param("endDate");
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

std::vector<TAction> PlatformActions(TSessionFactory makeSession) {
  std::vector<TAction> actions;
  for (const auto& [name, run] : ActionTable()) {
    const TActionRun* action = &run;  // the table lives as long as the program
    actions.push_back({name, [makeSession, action](TWebContext& context) {
                         SetHeaders(context);
                         const std::unique_ptr<TPlatformSession> session = OpenPlatformSession(makeSession);
                         context.Response.Body = (*action)(*session, context);
                         context.Response.Status = 200;
                       }});
  }
  return actions;
}

void AddPlatformActions(TWebEngine& web, TSessionFactory makeSession) {
  web.AddActions(kPlatformActionsClass, PlatformActions(std::move(makeSession)));
}

}  // namespace vestrel
