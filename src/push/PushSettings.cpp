#include "push/PushSettings.h"

namespace vestrel {

TPushSettings ReadPushSettings(TConfigFile& config) {
  TPushSettings settings;
  try {
    settings.Quarantine = config.GetQuarantine();
    settings.RegNumIsNull = config.GetRegNumIsNull();
    settings.ProductionNum1 = config.GetProductionNum1();
    settings.ProductionNum2 = config.GetProductionNum2();
  } catch (const std::exception& e) {
    // Said where the push reads them, so the caller that made the context is not the one to fail.
    settings.Problem = e.what();
  }
  return settings;
}

}  // namespace vestrel
