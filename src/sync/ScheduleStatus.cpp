/*
 * Keeps the schedule's state behind one mutex, and its getters return copies, so a reader holds no
 * reference into data that another thread may change.
 */
#include "sync/ScheduleStatus.h"

namespace vestrel {

void TScheduleStatus::Started(const std::string& description) {
  std::lock_guard guard(FLock);
  FRunning = true;
  FDescription = description;
  // Entries left from an earlier run would otherwise pass for this run's plans.
  FEntries.clear();
}

void TScheduleStatus::Stopped() {
  std::lock_guard guard(FLock);
  FRunning = false;
  // FDescription is kept, so Description() still answers after a stop.
  FEntries.clear();
}

bool TScheduleStatus::Running() const {
  std::lock_guard guard(FLock);
  return FRunning;
}

std::string TScheduleStatus::Description() const {
  std::lock_guard guard(FLock);
  return FDescription;
}

void TScheduleStatus::Set(const std::string& name, const TScheduleEntry& entry) {
  std::lock_guard guard(FLock);
  FEntries[name] = entry;
}

std::optional<TScheduleEntry> TScheduleStatus::Of(const std::string& name) const {
  std::lock_guard guard(FLock);
  const auto it = FEntries.find(name);
  if (it == FEntries.end()) return std::nullopt;
  return it->second;
}

}  // namespace vestrel
