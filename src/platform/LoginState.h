// The token of the last accepted login (`AToken`, "" when none) and the reachability flag
// (`InternetWeb`: true once a login was accepted, false again after a refused or failed login or a
// network failure), shared by every session of one program. Every read and write is one
// indivisible step.
#pragma once

#include <mutex>
#include <string>
#include <utility>

namespace vestrel {

class TLoginState {
 public:
  std::string AToken() const;
  void SetAToken(const std::string& token);
  bool InternetWeb() const;
  void SetInternetWeb(bool value);

  // Reads both in one step.
  std::pair<std::string, bool> ATokenAndInternetWeb() const;
  // Writes both in one step (a login's outcome).
  void SetTokenAndInternetWeb(const std::string& token, bool internetWeb);

  // Clears AToken only while it is still `sent` (the token a refused request carried), so a token
  // a concurrent login has just stored survives. With unreachable, also sets InternetWeb to false;
  // both in one step.
  void ClearSentToken(const std::string& sent, bool unreachable = false);

 private:
  mutable std::mutex FLock;
  std::string FToken;
  bool FInternetWeb = false;
};

// The reachability gate of the download and the pushes: false, with the error line
// "!网络连接失败，请检查Internet连接", until a login has been accepted in this program.
bool PassesReachabilityGate(const TLoginState& login);

}  // namespace vestrel
