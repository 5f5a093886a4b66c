#include "platform/LoginState.h"

#include "log/Logger.h"
#include "platform/PlatformClient.h"

namespace vestrel {

std::string TLoginState::Token() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FToken;
}

bool TLoginState::HasToken() const {
  std::lock_guard<std::mutex> guard(FLock);
  return !FToken.empty();
}

void TLoginState::SetToken(const std::string& token) {
  std::lock_guard<std::mutex> guard(FLock);
  FToken = token;
}

bool TLoginState::Reachable() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FReachable;
}

void TLoginState::SetReachable(bool value) {
  std::lock_guard<std::mutex> guard(FLock);
  FReachable = value;
}

std::pair<std::string, bool> TLoginState::TokenAndReachable() const {
  std::lock_guard<std::mutex> guard(FLock);
  return {FToken, FReachable};
}

void TLoginState::SetTokenAndReachable(const std::string& token, bool reachable) {
  std::lock_guard<std::mutex> guard(FLock);
  FToken = token;
  FReachable = reachable;
}

uint64_t TLoginState::Epoch() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FEpoch;
}

void TLoginState::DropToken() {
  std::lock_guard<std::mutex> guard(FLock);
  FToken.clear();
  ++FEpoch;
}

void TLoginState::SetTokenAndReachableSince(uint64_t epoch, const std::string& token, bool reachable) {
  std::lock_guard<std::mutex> guard(FLock);
  if (epoch != FEpoch) return;
  FToken = token;
  FReachable = reachable;
}

void TLoginState::ClearSentToken(const std::string& sent, bool unreachable) {
  std::lock_guard<std::mutex> guard(FLock);
  // Cleared only while it is still the token that was sent: one stored by another thread in the
  // meantime stays.
  if (FToken == sent) FToken.clear();
  if (unreachable) FReachable = false;
}

bool PassesReachabilityGate(const TLoginState& login) {
  if (login.Reachable()) return true;
  // Logged again on each call that finds the flag false.
  LogError(kNoInternetText);
  return false;
}

}  // namespace vestrel
