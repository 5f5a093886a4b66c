// The one place a data module and its plant database are opened: for a request of the local API,
// the heartbeat, the health probe, the drain and the check.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "sync/VestrelClass.h"

namespace vestrel {

// Makes a data module, its connection not yet defined (the platform's transport unless a test
// gives another).
using TModuleFactory = std::function<std::unique_ptr<TVestrelDataModule>()>;

// The program's own: a module that posts to the platform this program was built for.
TModuleFactory ProgramModules();

// A module from make (ProgramModules when empty) whose connection carries the configured
// "Database" definition and is open (DoDatabaseConfig; its errors are thrown). With description,
// the definition's description is stored there and a failed open throws it with the driver's own
// diagnostic (OpenDatabaseAsConfigured, for a caller that shows it).
std::unique_ptr<TVestrelDataModule> OpenDataModule(const TModuleFactory& make, std::string* description = nullptr);

}  // namespace vestrel
