/*
 * Names the effective user through the system's user database, or by number.
 */
#include "os/Account.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace vestrel {

std::string OperatorAccount() {
  const uid_t uid = geteuid();
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // A missing user also returns 0, but leaves found null.
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name) {
    return found->pw_name;
  }
  return "uid " + std::to_string(uid);
}

}  // namespace vestrel
