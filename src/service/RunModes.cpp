#include "service/RunModes.h"

#include "os/AsciiText.h"

namespace vestrel {

bool HasSwitch(const std::vector<std::string>& args, std::string_view word) {
  for (const std::string& arg : args) {
    if (arg.size() < 2 || (arg[0] != '-' && arg[0] != '/' && arg[0] != '\\')) continue;
    if (SameText(arg.substr(1), word)) return true;
  }
  return false;
}

bool Installing(const std::vector<std::string>& args) {
  return HasSwitch(args, "INSTALL") || HasSwitch(args, "UNINSTALL");
}

TRunMode ChooseRun(bool installing, bool runsAsServiceAccount) {
  return installing || runsAsServiceAccount ? TRunMode::Service : TRunMode::Desktop;
}

bool SameAccount(const std::string& configuredAccount, const std::string& currentUser,
                 const std::string& localSystemName) {
  const std::string account = SameText(configuredAccount, "LocalSystem") ? localSystemName : configuredAccount;
  return !account.empty() && SameText(account, currentUser);
}

TSecondInstance SecondInstanceReport(bool hasVisibleDesktop) {
  return hasVisibleDesktop ? TSecondInstance::MessageBox : TSecondInstance::LogLine;
}

bool IsLoopbackUrl(const std::string& url) {
  const size_t scheme = url.find("://");
  const std::string host = scheme == std::string::npos ? url : url.substr(scheme + 3);
  return host == "localhost" || host.rfind("127.", 0) == 0 || host == "[::1]";
}

}  // namespace vestrel
