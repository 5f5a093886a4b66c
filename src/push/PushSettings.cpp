#include "push/PushSettings.h"

namespace vestrel {

TPushSettings ReadPushSettings(TConfigFile& config) {
  TPushSettings settings;
  settings.Quarantine = config.GetQuarantine();
  settings.RegNumIsNull = config.GetRegNumIsNull();
  settings.ProductionNum1 = config.GetProductionNum1();
  settings.ProductionNum2 = config.GetProductionNum2();
  return settings;
}

}  // namespace vestrel
