// The decisions the process entry takes before anything runs, kept apart from any system's API so
// that both systems test them: the switches, which run the process makes, what a second instance
// does, when an install may show a dialog.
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

// The arguments that are none of the switches INSTALL, UNINSTALL and SILENT (they are ignored; the
// program says so in its log).
std::vector<std::string> UnknownArguments(const std::vector<std::string>& args);

// The service host's own reading of a switch: only '-' and '/' introduce it, so "\install" counts
// as installing for the entry (no guard, service run) but registers nothing.
bool HasHostSwitch(const std::vector<std::string>& args, std::string_view word);

// An operator's command instead of a run: "--drain [kind...]", "--check", "--journal [--kind K]
// KEY", "--release KIND KEY|all", "--resend KIND --from D --to D [--yes]", "--test-alert",
// "--support-bundle [FILE]", "--reload", "--help" or
// "--version" as the first argument. Usage: the command line holds an option this program does not know
// (any "--" word that is no command, an extra argument of one, or a command's name written with
// one '-', '/' or '\' such as "-check"), so nothing is to start.
enum class TCommandKind { None, Drain, Check, Journal, Release, Resend, TestAlert, SupportBundle, Reload, Help, Version, Usage };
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

enum class TSecondInstance { MessageBox, LogLine };

// How a second instance reports itself before it ends: a message box where someone can dismiss
// it, a log line where no desktop is visible (the service control manager's logon).
TSecondInstance SecondInstanceReport(bool hasVisibleDesktop);

// Whether the build's platform address is a loopback one (the build then warns at start).
bool IsLoopbackUrl(const std::string& url);

}  // namespace vestrel
