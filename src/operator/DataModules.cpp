/*
 * Pairs module creation with opening its database. The module stays owned here until the return,
 * so an open that throws destroys it and the caller receives nothing half-made.
 */
#include "operator/DataModules.h"

#include "dbutil/DatabaseConfig.h"

namespace vestrel {

TModuleFactory ProgramModules() {
  return [] { return std::make_unique<TVestrelDataModule>(); };
}

std::unique_ptr<TVestrelDataModule> OpenDataModule(const TModuleFactory& make, std::string* description) {
  std::unique_ptr<TVestrelDataModule> module = make ? make() : ProgramModules()();
  if (description) {
    *description = OpenDatabaseAsConfigured(module->CorvaneCon_Connection);
  } else {
    DoDatabaseConfig(module->CorvaneCon_Connection);
  }
  return module;
}

}  // namespace vestrel
