// The local API's controller: six POST routes, each running one operation of a platform session made
// for the request (with its own pooled database connection) and answering its text.
#pragma once

#include <memory>

#include "sync/SessionFactory.h"
#include "webapi/WebEngine.h"

namespace vestrel {

// Adds the three cross-origin headers to the answer being prepared.
void SetHeaders(TWebContext& context);

class TVestrel_Controller final : public TWebController {
 public:
  explicit TVestrel_Controller(TSessionFactory makeSession);

  const std::vector<std::string>& Actions() const override;
  std::string QualifiedClassName() const override { return "VestrelController.TVestrel_Controller"; }

  // Headers, then the request's platform session opened by OpenPlatformSession (its error ends the
  // request; the session is freed with the controller).
  void OnBeforeAction(TWebContext& context, const std::string& action, bool& handled) override;
  void Invoke(TWebContext& context, const std::string& action) override;
  // Frees the platform session.
  void OnAfterAction(TWebContext& context, const std::string& action) override;

 private:
  TSessionFactory FMakeSession;
  std::unique_ptr<TPlatformSession> FSession;
};

}  // namespace vestrel
