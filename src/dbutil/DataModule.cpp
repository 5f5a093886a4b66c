/*
 * Finds the connection whose tag is zero and remembers its pointer for later calls.
 */
#include "dbutil/DataModule.h"

namespace vestrel {

TDbConnection* TDataModule::GetDb() {
  if (FDb) return FDb;
  for (TDbConnection* component : FComponents) {
    if (component->Tag == 0) return FDb = component;
  }
  return nullptr;
}

}  // namespace vestrel
