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

std::vector<std::string> UnknownArguments(const std::vector<std::string>& args) {
  std::vector<std::string> unknown;
  for (const std::string& arg : args) {
    const std::vector<std::string> one{arg};
    if (!Installing(one) && !HasSwitch(one, "SILENT")) unknown.push_back(arg);
  }
  return unknown;
}

bool HasHostSwitch(const std::vector<std::string>& args, std::string_view word) {
  for (const std::string& arg : args) {
    if (arg.size() >= 2 && (arg[0] == '-' || arg[0] == '/') && SameText(arg.substr(1), word)) return true;
  }
  return false;
}

TCommand CommandOf(const std::vector<std::string>& args) {
  TCommand command;
  if (args.empty()) return command;
  if (args[0] == "--drain") command.Kind = TCommandKind::Drain;
  if (args[0] == "--check") command.Kind = TCommandKind::Check;
  if (command.Kind != TCommandKind::None) command.Args.assign(args.begin() + 1, args.end());
  return command;
}

TRunMode ChooseRun(bool installing, bool runsAsServiceAccount) {
  return installing || runsAsServiceAccount ? TRunMode::Service : TRunMode::Desktop;
}

bool SameAccount(const std::string& configuredAccount, const std::string& currentUser,
                 const std::string& localSystemName) {
  const std::string account = SameText(configuredAccount, "LocalSystem") ? localSystemName : configuredAccount;
  return !account.empty() && SameText(account, currentUser);
}

bool RunsAsServiceAccount(const TAccountLookup& lookup) {
  const std::optional<std::string> configured = lookup.ConfiguredAccount();
  if (!configured) return false;
  const std::string system = SameText(*configured, "LocalSystem") ? lookup.LocalSystemName() : std::string();
  return SameAccount(*configured, lookup.CurrentUser(), system);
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
