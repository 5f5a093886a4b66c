/*
 * Separates making a session from opening its database, so the same opening steps work with
 * whatever factory is given.
 */
#include "sync/SessionFactory.h"

#include "dbutil/DatabaseConfig.h"

namespace vestrel {

TSessionFactory ProgramSessions(TProgramState& state) {
  return [&state] { return std::make_unique<TPlatformSession>(state); };
}

std::unique_ptr<TPlatformSession> OpenPlatformSession(const TSessionFactory& make, std::string* description) {
  // If opening throws below, this pointer destroys the session during unwinding.
  std::unique_ptr<TPlatformSession> session = make();
  if (description) {
    *description = OpenDatabaseAsConfigured(session->PlantDb, session->State().Config());
  } else {
    DoDatabaseConfig(session->PlantDb, session->State().Config());
  }
  return session;
}

}  // namespace vestrel
