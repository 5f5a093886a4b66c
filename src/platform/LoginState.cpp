#include "platform/LoginState.h"

#include "log/Logger.h"
#include "platform/PlatformClient.h"

namespace vestrel {

std::string TLoginState::AToken() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FToken;
}

void TLoginState::SetAToken(const std::string& token) {
  std::lock_guard<std::mutex> guard(FLock);
  FToken = token;
}

bool TLoginState::InternetWeb() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FInternetWeb;
}

void TLoginState::SetInternetWeb(bool value) {
  std::lock_guard<std::mutex> guard(FLock);
  FInternetWeb = value;
}

std::pair<std::string, bool> TLoginState::ATokenAndInternetWeb() const {
  std::lock_guard<std::mutex> guard(FLock);
  return {FToken, FInternetWeb};
}

void TLoginState::SetTokenAndInternetWeb(const std::string& token, bool internetWeb) {
  std::lock_guard<std::mutex> guard(FLock);
  FToken = token;
  FInternetWeb = internetWeb;
}

void TLoginState::ClearSentToken(const std::string& sent, bool unreachable) {
  std::lock_guard<std::mutex> guard(FLock);
  if (FToken == sent) FToken.clear();
  if (unreachable) FInternetWeb = false;
}

bool PassesReachabilityGate(const TLoginState& login) {
  if (login.InternetWeb()) return true;
  LogError(kNoInternetText);
  return false;
}

}  // namespace vestrel
