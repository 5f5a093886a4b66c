#include "sync/SessionFactory.h"

#include "dbutil/DatabaseConfig.h"

namespace vestrel {

TSessionFactory ProgramSessions() {
  return [] { return std::make_unique<TPlatformSession>(); };
}

std::unique_ptr<TPlatformSession> OpenPlatformSession(const TSessionFactory& make, std::string* description) {
  std::unique_ptr<TPlatformSession> module = make ? make() : ProgramSessions()();
  if (description) {
    *description = OpenDatabaseAsConfigured(module->PlantDb);
  } else {
    DoDatabaseConfig(module->PlantDb);
  }
  return module;
}

}  // namespace vestrel
