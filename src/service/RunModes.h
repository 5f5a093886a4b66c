// The decisions the process entry takes before anything runs, kept apart from any system's API so
// that both systems test them: the switches, which run the process makes, what a second instance
// does, whether the process runs under the installed service's account.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vestrel {

// The name of the single-instance guard and of the installed service.
inline constexpr char kServiceId[] = "VestrelAutoServiceSynOnLine";
// What a second instance says.
inline constexpr char kAlreadyRunning[] = "Corvane软件上传Vestrel上报服务SynOnLine已经运行";

// Whether the command line holds the switch: '-', '/' or '\' followed by the word, ASCII case
// ignored ("/install", "-UNINSTALL", "\Install").
bool HasSwitch(const std::vector<std::string>& args, std::string_view word);

// True when the command line asks to install or uninstall the service.
bool Installing(const std::vector<std::string>& args);

enum class TRunMode { Service, Desktop };

// The service run when installing or when the process runs under the installed service's
// account (that is how a start by the service control manager is recognised); else the desktop run.
TRunMode ChooseRun(bool installing, bool runsAsServiceAccount);

// Whether the current user is the account the service is configured to start under: equal without
// regard to case, with "LocalSystem" standing for localSystemName (the local name of S-1-5-18). A
// qualified name ("DOMAIN\user", ".\user") never equals a bare user name.
bool SameAccount(const std::string& configuredAccount, const std::string& currentUser,
                 const std::string& localSystemName);

enum class TSecondInstance { MessageBox, LogLine };

// How a second instance reports itself before it ends: a message box where someone can dismiss
// it, a log line where no desktop is visible (the service control manager's logon).
TSecondInstance SecondInstanceReport(bool hasVisibleDesktop);

// Whether the build's platform address is a loopback one (the build then warns at start).
bool IsLoopbackUrl(const std::string& url);

}  // namespace vestrel
