#include "sync/SessionFactory.h"

#include "dbutil/DatabaseConfig.h"

namespace vestrel {

TSessionFactory ProgramSessions(TProgramState& state) {
  return [&state] { return std::make_unique<TPlatformSession>(state); };
}

std::unique_ptr<TPlatformSession> OpenPlatformSession(const TSessionFactory& make, std::string* description) {
  std::unique_ptr<TPlatformSession> module = make();
  if (description) {
    *description = OpenDatabaseAsConfigured(module->PlantDb, module->State().Config());
  } else {
    DoDatabaseConfig(module->PlantDb, module->State().Config());
  }
  return module;
}

}  // namespace vestrel
