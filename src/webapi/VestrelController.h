// The local API's controller: six POST routes, each running one operation of a data module made
// for the request (with its own pooled database connection) and answering its text.
#pragma once

#include <memory>

#include "operator/DataModules.h"
#include "webapi/MVCWebModu.h"

namespace vestrel {

// Adds the three cross-origin headers to the answer being prepared.
void SetHeaders(TWebContext& CTX);

class TVestrel_Controller final : public TMVCController {
 public:
  explicit TVestrel_Controller(TModuleFactory makeModule);

  const std::vector<std::string>& Actions() const override;
  std::string QualifiedClassName() const override { return "VestrelController.TVestrel_Controller"; }

  // Headers, then the request's data module opened by OpenDataModule (its error ends the
  // request; the module is freed with the controller).
  void OnBeforeAction(TWebContext& context, const std::string& action, bool& handled) override;
  void Invoke(TWebContext& context, const std::string& action) override;
  // Frees the data module.
  void OnAfterAction(TWebContext& context, const std::string& action) override;

 private:
  TModuleFactory FMakeModule;
  std::unique_ptr<TVestrelDataModule> FVestrelModule;
};

}  // namespace vestrel
