#include "sync/Activity.h"

namespace vestrel {

void TActivity::RecordHeartbeat(const std::string& outcome, const std::string& msg) {
  std::lock_guard guard(FLock);
  FHeartbeat = {FClock.Now(), outcome, msg};
}

THeartbeatRecord TActivity::LastHeartbeat() const {
  std::lock_guard guard(FLock);
  return FHeartbeat;
}

void TActivity::RecordLogin(bool accepted, const std::string& msg) {
  std::lock_guard guard(FLock);
  FLogin = {FClock.Now(), accepted, accepted ? "" : msg};
}

TLoginRecord TActivity::LastLogin() const {
  std::lock_guard guard(FLock);
  return FLogin;
}

void TActivity::SetOpenBatches(std::vector<TOpenBatch> batches) {
  std::lock_guard guard(FLock);
  FOpenBatches = std::move(batches);
}

std::vector<TOpenBatch> TActivity::OpenBatches() const {
  std::lock_guard guard(FLock);
  return FOpenBatches;
}

}  // namespace vestrel
