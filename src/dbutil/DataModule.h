// A container of database connection components, as the synchronisation data module is one.
#pragma once

#include <vector>

#include "dbutil/DbConnection.h"

namespace vestrel {

class TDataModule {
 public:
  virtual ~TDataModule() = default;

  // The module's database connection: the one remembered, else the first component (in creation
  // order) with tag 0, which is then remembered; null (nothing remembered) when there is none.
  TDbConnection* GetDb();

 protected:
  // Registers a component the module owns, in creation order.
  void AddComponent(TDbConnection& connection) { FComponents.push_back(&connection); }

 private:
  std::vector<TDbConnection*> FComponents;
  TDbConnection* FDb = nullptr;
};

}  // namespace vestrel
