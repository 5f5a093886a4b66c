// The token of the last accepted login ("" when none) and the reachability flag (true once a
// login was accepted, false again after a refused or failed login or a
// network failure), shared by every session of one program. Every read and write is one
// indivisible step.
#pragma once

#include <cstdint>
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

  // The token dropped for good (the account changed): a login already on its way when this is
  // called stores nothing (SetTokenAndReachableSince with an older epoch).
  void DropToken();
  uint64_t Epoch() const;
  // SetTokenAndReachable, unless the token was dropped since epoch was read.
  void SetTokenAndReachableSince(uint64_t epoch, const std::string& token, bool reachable);

  // Clears the token only while it is still `sent` (the token a refused request carried), so a token
  // a concurrent login has just stored survives. With unreachable, also takes the platform as unreachable;
  // both in one step.
  void ClearSentToken(const std::string& sent, bool unreachable = false);

 private:
  mutable std::mutex FLock;
  std::string FToken;
  bool FReachable = false;
  uint64_t FEpoch = 0;
};

// The reachability gate of the download and the pushes: false, with the error line
// "!网络连接失败，请检查Internet连接", until a login has been accepted in this program.
bool PassesReachabilityGate(const TLoginState& login);

}  // namespace vestrel
