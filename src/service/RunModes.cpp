/*
 * Turns the command line, and a few facts about the session passed in as flags, into decisions and
 * texts; it keeps no state, so the order of calls is free. Two grammars meet here. Switches such
 * as "-install" are found anywhere on the line in either case, while a command such as "--check"
 * counts only as the first argument and exactly as spelled. CommandOf joins the two: it picks the
 * command, tests the shape of its arguments, and turns what it cannot place into Usage with a
 * problem text, while plain switches pass through as a run.
 */
#include "service/RunModes.h"

#include "os/AsciiText.h"
#include "push/PushKind.h"

namespace vestrel {

bool HasSwitch(const std::vector<std::string>& args, std::string_view word) {
  for (const std::string& arg : args) {
    // One lead character is dropped, so the rest must be the word itself: "--install" is compared
    // as "-install" and does not match. A lone "-" has no word and is skipped.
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
    // A list of one lets the same matchers judge each argument by itself; given the whole line, a
    // single "-install" would make every argument look known.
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

namespace {

// Starts from a fresh TCommand, so a kind and arguments already gathered by CommandOf do not leak
// into the answer.
TCommand Usage(std::string problem) {
  TCommand command;
  command.Kind = TCommandKind::Usage;
  command.Problem = std::move(problem);
  return command;
}

// A command's name behind one switch character, or in another case: a mistyped command.
bool LooksLikeCommand(const std::string& arg) {
  // Strips up to two lead characters: "-check", "/check" and "--CHECK" all leave a word that
  // matches. A bare "check" leaves start at 0 and is no mistyped command.
  size_t start = 0;
  while (start < arg.size() && start < 2 && (arg[start] == '-' || arg[start] == '/' || arg[start] == '\\')) ++start;
  if (start == 0) return false;
  const std::string word = arg.substr(start);
  // Keep in step with the table in CommandOf: a command left out here would, written with one '-',
  // be taken for a plain run argument.
  for (const char* name : {"drain", "check", "journal", "release", "resend", "test-alert", "support-bundle", "reload", "help", "version"}) {
    if (SameText(word, name)) return true;
  }
  return false;
}

}  // namespace

TCommand CommandOf(const std::vector<std::string>& args) {
  TCommand command;
  // An empty line is a plain run; the code below reads args[0] and needs at least one argument.
  if (args.empty()) return command;
  const struct {
    const char* Name;
    TCommandKind Kind;
  } commands[] = {{"--drain", TCommandKind::Drain},
                  {"--check", TCommandKind::Check},
                  {"--journal", TCommandKind::Journal},
                  {"--release", TCommandKind::Release},
                  {"--resend", TCommandKind::Resend},
                  {"--test-alert", TCommandKind::TestAlert},
                  {"--support-bundle", TCommandKind::SupportBundle},
                  {"--reload", TCommandKind::Reload},
                  {"--help", TCommandKind::Help},
                  {"--version", TCommandKind::Version}};
  for (const auto& c : commands) {
    if (args[0] == c.Name) command.Kind = c.Kind;
  }
  if (command.Kind == TCommandKind::None) {
    // No command came first, so the whole line is searched: "-install --check" ends in Usage
    // because "--check" is not the first argument. "-install" alone stays None and goes on to a
    // run.
    for (const std::string& arg : args) {
      if (arg.rfind("--", 0) == 0 || LooksLikeCommand(arg)) return Usage("unknown option '" + arg + "'");
    }
    return command;
  }
  command.Args.assign(args.begin() + 1, args.end());
  if (command.Kind == TCommandKind::Journal) {
    // [--kind K] KEY: a key is the plant's own text, so only its place tells it from an option.
    const std::vector<std::string>& a = command.Args;
    const bool withKind = a.size() == 3 && a[0] == "--kind";
    // The size test comes first because back() must not be called on an empty list. "--journal
    // --kind" has one argument, but it begins with '-' and is refused; "--journal --kind K" has
    // two and is refused as well.
    if (!(a.size() == 1 || withKind) || a.back().empty() || a.back()[0] == '-') {
      return Usage(args[0] + " takes [--kind KIND] KEY");
    }
    return command;
  }
  if (command.Kind == TCommandKind::Release) {
    const std::vector<std::string>& a = command.Args;
    // "all" gets no special treatment here; it passes as any other key would.
    if (a.size() != 2 || a[0].empty() || a[0][0] == '-' || a[1].empty() || a[1][0] == '-') {
      return Usage(args[0] + " takes KIND KEY|all");
    }
    return command;
  }
  if (command.Kind == TCommandKind::Resend) {
    // KIND --from DATE --to DATE [--yes], the options in any order after the kind.
    const std::vector<std::string>& a = command.Args;
    // Each flag records that its option was seen, so a repeated one falls through to the last
    // branch and is refused. They serve this check only: Args keeps the words as typed.
    bool from = false, to = false, yes = false, understood = !a.empty() && !a[0].empty() && a[0][0] != '-';
    for (size_t i = 1; understood && i < a.size(); ++i) {
      if (a[i] == "--yes" && !yes) {
        yes = true;
      } else if ((a[i] == "--from" && !from) || (a[i] == "--to" && !to)) {
        (a[i] == "--from" ? from : to) = true;
        // Steps onto the option's value, and the loop's own step then passes it. With K --from D1
        // --to D2, i goes 1, 2, 3, 4 and ends at 5; a trailing "--from" runs into the size test
        // instead. The value's form as a date is not tested here.
        understood = ++i < a.size() && !a[i].empty() && a[i][0] != '-';
      } else {
        understood = false;
      }
    }
    if (!understood || !from || !to) return Usage(args[0] + " takes KIND --from YYYY-MM-DD --to YYYY-MM-DD [--yes]");
    return command;
  }
  if (command.Kind == TCommandKind::SupportBundle) {
    // [FILE]: where the zip goes, a path of the operator's.
    if (command.Args.size() > 1 || (command.Args.size() == 1 && (command.Args[0].empty() || command.Args[0][0] == '-'))) {
      return Usage(args[0] + " takes [FILE]");
    }
    return command;
  }
  // Reached by the commands without a grammar of their own. Drain accepts words as kind names
  // without looking them up; for the others the first extra word gives Usage.
  for (const std::string& arg : command.Args) {
    const bool kindName = command.Kind == TCommandKind::Drain && !arg.empty() && arg[0] != '-' && arg[0] != '/';
    if (!kindName) return Usage("'" + arg + "' after " + args[0] + " is not understood");
  }
  return command;
}

// The kinds come from KindList(), but the rest is written by hand: a new command needs its lines
// here as well as its entries in CommandOf and LooksLikeCommand.
std::string UsageText(const std::string& program) {
  return "Usage:\n"
         "  " + program + "                      run: the control window (Windows), a console run (Linux),\n"
         "                                          the service when the service control manager starts it\n"
         "  " + program + " -install [-silent]   register the service\n"
         "  " + program + " -uninstall [-silent] remove the service\n"
         "  " + program + " --check              check the configuration, the database, the backlog and the\n"
         "                                          platform login; changes nothing\n"
         "  " + program + " --drain [kind...]    push until nothing is due, beside the service too; the kinds:\n"
         "                                          " + KindList() + " (none: all of them)\n"
         "  " + program + " --journal [--kind K] KEY\n"
         "                                          the journaled batches that carried a row: a pot by its\n"
         "                                          GKJL_FID (all its pots) or FID/PNO, a report by TSK_ID, a\n"
         "                                          sample by TSKM_ID\n"
         "  " + program + " --release KIND KEY|all\n"
         "                                          send parked rows again: a row the platform refused on its\n"
         "                                          own, by its key as --journal takes it, or all of the kind\n"
         "  " + program + " --resend KIND --from YYYY-MM-DD --to YYYY-MM-DD [--yes]\n"
         "                                          set the report flag back on the rows of those days, so\n"
         "                                          the pushes send them again; without --yes only tells what\n"
         "                                          it would do\n"
         "  " + program + " --test-alert         send a test message to [Alerts] WebhookUrl and print the answer\n"
         "  " + program + " --support-bundle [FILE]\n"
         "                                          write one zip for a support request: the configuration\n"
         "                                          (secrets masked), logs, a week of the journal, the parked\n"
         "                                          rows, health, --check, versions, drivers, the clock\n"
         "  " + program + " --reload             have the running service read its configuration file anew and\n"
         "                                          print what changed, what waits for a restart, or why the\n"
         "                                          file was rejected (it then runs on as before)\n"
         "  " + program + " --help | --version\n";
}

TRunMode ChooseRun(bool installing, bool startedByServiceManager) {
  return installing || startedByServiceManager ? TRunMode::Service : TRunMode::Desktop;
}

bool StartedByServiceManager(unsigned long dispatcherError) {
  constexpr unsigned long kCannotConnect = 1063;  // ERROR_FAILED_SERVICE_CONTROLLER_CONNECT
  // NO_ERROR counts as started by the manager too; the dispatcher call returns it only after the
  // service has stopped, so by then the service run is over.
  return dispatcherError != kCannotConnect;
}

bool ShowsInstallDialog(bool failed, bool silent, bool hasVisibleDesktop) {
  return hasVisibleDesktop && (failed || !silent);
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
