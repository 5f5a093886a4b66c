// The decisions the process entry takes before anything runs, kept apart from any system's API so
// that both systems test them: the switches, which run the process makes, what a second instance
// does, whether the process runs under the installed service's account.
#pragma once

#include <functional>
#include <optional>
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

// The arguments that are none of the switches INSTALL, UNINSTALL and SILENT (they are ignored; the
// program says so in its log).
std::vector<std::string> UnknownArguments(const std::vector<std::string>& args);

// The service host's own reading of a switch: only '-' and '/' introduce it, so "\install" counts
// as installing for the entry (no guard, service run) but registers nothing.
bool HasHostSwitch(const std::vector<std::string>& args, std::string_view word);

// An operator's command instead of a run: "--drain [kind...]", "--check", "--help" or "--version"
// as the first argument. Usage: the command line holds an option this program does not know
// (any "--" word that is no command, an extra argument of one, or a command's name written with
// one '-', '/' or '\' such as "-check"), so nothing is to start.
enum class TCommandKind { None, Drain, Check, Help, Version, Usage };
struct TCommand {
  TCommandKind Kind = TCommandKind::None;
  std::vector<std::string> Args;  // the arguments after the command
  std::string Problem;            // for Usage: what was not understood
};
TCommand CommandOf(const std::vector<std::string>& args);

// The short help text: the run, the service switches and the operator's commands.
std::string UsageText(const std::string& program);

enum class TRunMode { Service, Desktop };

// The service run when installing or when the service control manager started the process (its
// dispatcher connected), whatever account the service runs under; else the desktop run.
TRunMode ChooseRun(bool installing, bool startedByServiceManager);

// Whether the service dispatcher's answer means the service control manager started the process:
// every answer but "cannot connect" (1063, a process started by hand).
bool StartedByServiceManager(unsigned long dispatcherError);

// Whether an install or uninstall shows its outcome in a dialog: failures (even with SILENT) and,
// without SILENT, successes; never without a visible desktop (a deployment tool's run, the
// service's logon), where nobody could dismiss it. The text goes to the console and the log anyway.
bool ShowsInstallDialog(bool failed, bool silent, bool hasVisibleDesktop);

// Whether the current user is the account the service is configured to start under (it no longer
// decides the run: a service under NetworkService or a domain account is a service too): equal without
// regard to case, with "LocalSystem" standing for localSystemName (the local name of S-1-5-18). A
// qualified name ("DOMAIN\user", ".\user") never equals a bare user name.
bool SameAccount(const std::string& configuredAccount, const std::string& currentUser,
                 const std::string& localSystemName);

// What the entry asks the system to tell whether the service control manager started the process.
struct TAccountLookup {
  // The start account configured for the service; none when it is not installed or unreadable.
  std::function<std::optional<std::string>()> ConfiguredAccount;
  // The user name of the calling thread's account.
  std::function<std::string()> CurrentUser;
  // The local name of the system account (S-1-5-18); asked only for a "LocalSystem" service.
  std::function<std::string()> LocalSystemName;
};

// Whether the process runs under the installed service's account (SameAccount of the lookups).
bool RunsAsServiceAccount(const TAccountLookup& lookup);

enum class TSecondInstance { MessageBox, LogLine };

// How a second instance reports itself before it ends: a message box where someone can dismiss
// it, a log line where no desktop is visible (the service control manager's logon).
TSecondInstance SecondInstanceReport(bool hasVisibleDesktop);

// Whether the build's platform address is a loopback one (the build then warns at start).
bool IsLoopbackUrl(const std::string& url);

}  // namespace vestrel
