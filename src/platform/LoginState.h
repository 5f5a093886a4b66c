// The token of the last accepted login ("" when none) and the reachability flag (true once a
// login was accepted, false again after a refused or failed login or a
// network failure), shared by every session of one program. Every read and write is one
// indivisible step.
#pragma once

#include <mutex>
#include <string>
#include <utility>

namespace vestrel {

class TLoginState {
 public:
  std::string Token() const;
  bool HasToken() const;
  void SetToken(const std::string& token);
  bool Reachable() const;
  void SetReachable(bool value);

  // Reads both in one step.
  std::pair<std::string, bool> TokenAndReachable() const;
  // Writes both in one step (a login's outcome).
  void SetTokenAndReachable(const std::string& token, bool reachable);

  // Clears the token only while it is still `sent` (the token a refused request carried), so a token
  // a concurrent login has just stored survives. With unreachable, also takes the platform as unreachable;
  // both in one step.
  void ClearSentToken(const std::string& sent, bool unreachable = false);

 private:
  mutable std::mutex FLock;
  std::string FToken;
  bool FReachable = false;
};

// The reachability gate of the download and the pushes: false, with the error line
// "!网络连接失败，请检查Internet连接", until a login has been accepted in this program.
bool PassesReachabilityGate(const TLoginState& login);

}  // namespace vestrel
