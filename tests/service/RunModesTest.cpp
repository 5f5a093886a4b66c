// The entry's decisions, the same on both systems.
#include <gtest/gtest.h>

#include "service/RunModes.h"

namespace vestrel {
namespace {

using TArgs = std::vector<std::string>;

// Switch words match in any letter case but only as a whole, after exactly one introducer: '-',
// '/' or '\'. Installing is true for install and uninstall alike, while the host's check is asked
// for INSTALL alone, so "-UNINSTALL" gives true for the first and false for the second.
TEST(RunModes, SwitchesAndTheirIntroducers) {
  const struct {
    TArgs args;
    bool installing;
    bool silent;
    bool hostInstalls;  // the service host's reading: '-' and '/' only
  } cases[] = {
      {{"/install"}, true, false, true},
      {{"-UNINSTALL"}, true, false, false},
      {{"\\Install"}, true, false, false},
      {{"/uninstall", "/silent"}, true, true, false},
      {{"-Silent", "-install"}, true, true, true},
      {{"install"}, false, false, false},    // no introducer
      {{"--install"}, false, false, false},  // not the word
      {{"/installx"}, false, false, false},
      {{"/"}, false, false, false},
      {{}, false, false, false},
      {{"/SILENT"}, false, true, false},
  };
  for (const auto& c : cases) {
    const std::string shown = c.args.empty() ? "(none)" : c.args[0];
    // Only the first argument is named in a failure, so the silent flag of a later one has to be
    // looked up in the table.
    EXPECT_EQ(Installing(c.args), c.installing) << shown;
    EXPECT_EQ(HasSwitch(c.args, "SILENT"), c.silent) << shown;
    EXPECT_EQ(HasHostSwitch(c.args, "INSTALL"), c.hostInstalls) << shown;
  }
  // Whatever is not one of the three switches is ignored, and named in the log.
  EXPECT_EQ(UnknownArguments({"/install", "-Silent", "\\uninstall", "/start", "install", "--install", "-"}),
            (TArgs{"/start", "install", "--install", "-"}));
}

// Operator commands, and what is refused with the usage text instead of starting a service.
TEST(RunModes, OperatorCommandsAndMistypedOptions) {
  // Commands are matched in exact case and with two dashes, unlike the switches: "--CHECK" and
  // "-check" both end in the usage text. The options of --resend may come in any order, but each
  // needs its value and none may be repeated: in "--from --to 2026-12-02" the second option is not
  // taken as a date.
  const struct {
    TArgs args;
    TCommandKind kind;
  } cases[] = {
      {{}, TCommandKind::None},
      {{"/install", "/silent"}, TCommandKind::None},
      {{"start"}, TCommandKind::None},  // a plain word stays one of the run's ignored arguments
      {{"--check"}, TCommandKind::Check},
      {{"--drain"}, TCommandKind::Drain},
      {{"--drain", "SynCheckData", "synproductiondata"}, TCommandKind::Drain},
      {{"--journal", "{6F9619FF-8B86-D011-B42D-00C04FC964FF}/3"}, TCommandKind::Journal},
      {{"--journal", "--kind", "SynCheckData", "T-1"}, TCommandKind::Journal},
      {{"--journal"}, TCommandKind::Usage},
      {{"--journal", "--kind", "SynCheckData"}, TCommandKind::Usage},
      {{"--journal", "a", "b"}, TCommandKind::Usage},
      {{"--journal", "--all"}, TCommandKind::Usage},
      {{"-journal", "T-1"}, TCommandKind::Usage},
      {{"--release", "SynCheckData", "T-1"}, TCommandKind::Release},
      {{"--release", "SynCheckData", "all"}, TCommandKind::Release},
      {{"--release", "SynCheckData"}, TCommandKind::Usage},
      {{"--release", "SynCheckData", "--all"}, TCommandKind::Usage},
      {{"--resend", "SynCheckData", "--from", "2026-12-01", "--to", "2026-12-02"}, TCommandKind::Resend},
      {{"--resend", "SynCheckData", "--yes", "--to", "2026-12-02", "--from", "2026-12-01"}, TCommandKind::Resend},
      {{"--resend", "SynCheckData", "--from", "2026-12-01"}, TCommandKind::Usage},
      {{"--resend", "SynCheckData", "--from", "--to", "2026-12-02"}, TCommandKind::Usage},
      {{"--resend", "SynCheckData", "--from", "2026-12-01", "--to", "2026-12-02", "--yes", "--yes"}, TCommandKind::Usage},
      {{"--resend", "--from", "2026-12-01", "--to", "2026-12-02"}, TCommandKind::Usage},
      {{"-resend", "SynCheckData"}, TCommandKind::Usage},
      {{"--help"}, TCommandKind::Help},
      {{"--version"}, TCommandKind::Version},
      {{"--chek"}, TCommandKind::Usage},
      {{"-check"}, TCommandKind::Usage},
      {{"/Drain"}, TCommandKind::Usage},
      {{"--CHECK"}, TCommandKind::Usage},
      {{"--install"}, TCommandKind::Usage},
      {{"/install", "--silent"}, TCommandKind::Usage},
      {{"--check", "--bogus"}, TCommandKind::Usage},
      {{"--check", "now"}, TCommandKind::Usage},
      {{"--drain", "--all"}, TCommandKind::Usage},
      {{"--version", "x"}, TCommandKind::Usage},
  };
  for (const auto& c : cases) {
    const TCommand command = CommandOf(c.args);
    // The last argument names the row, since that is often where similar rows differ.
    EXPECT_EQ(command.Kind, c.kind) << (c.args.empty() ? "(none)" : c.args.back());
    // A refusal must say what was wrong, so each Usage row also needs a problem text.
    if (c.kind == TCommandKind::Usage) {
      EXPECT_FALSE(command.Problem.empty());
    }
  }
  // Args holds what follows the command word, not the word itself.
  EXPECT_EQ(CommandOf({"--drain", "SynCheckData"}).Args, (TArgs{"SynCheckData"}));
  EXPECT_NE(UsageText("VestrelAutoService").find("VestrelAutoService --check"), std::string::npos);
}

// Either flag alone is enough for a service run; the desktop is chosen only when both are false.
TEST(RunModes, TheRunIsTheDispatchersNotTheAccounts) {
  EXPECT_EQ(ChooseRun(true, false), TRunMode::Service);
  EXPECT_EQ(ChooseRun(false, true), TRunMode::Service);
  EXPECT_EQ(ChooseRun(false, false), TRunMode::Desktop);
  // The dispatcher decides, not the account: only "cannot connect" is a start by hand.
  EXPECT_FALSE(StartedByServiceManager(1063));
  // Zero means the dispatcher call reported no error, so the manager did start the process.
  EXPECT_TRUE(StartedByServiceManager(0));
  EXPECT_TRUE(StartedByServiceManager(1056));  // already dispatching: still the manager's process
}

// The rule behind the rows: a dialog needs a desktop, and then either a failure or a run that is
// not silent. So a silent install that fails still shows its error on a desktop, while without a
// desktop even a failure shows no dialog, because nobody could close it and the process would
// hang.
TEST(RunModes, InstallDialogsOnlyWhereSomeoneCanDismissThem) {
  const struct {
    bool failed, silent, desktop, dialog;
  } cases[] = {
      {false, false, true, true},   {false, true, true, false}, {true, true, true, true},
      {true, false, true, true},    {true, true, false, false}, {true, false, false, false},
      {false, false, false, false},
  };
  // The fields are in the order of the function's parameters, so a row reads like the call.
  for (const auto& c : cases) {
    EXPECT_EQ(ShowsInstallDialog(c.failed, c.silent, c.desktop), c.dialog)
        << "failed " << c.failed << ", silent " << c.silent << ", desktop " << c.desktop;
  }
}

TEST(RunModes, SecondInstanceAndLoopbackBuilds) {
  EXPECT_EQ(SecondInstanceReport(true), TSecondInstance::MessageBox);
  EXPECT_EQ(SecondInstanceReport(false), TSecondInstance::LogLine);
  for (const char* url : {"http://127.0.0.1", "http://localhost", "http://[::1]", "http://127.8.9.10"}) {
    EXPECT_TRUE(IsLoopbackUrl(url)) << url;
  }
  for (const char* url : {"http://platform.example.cn", "http://10.0.0.1", "http://1127.0.0.1"}) {
    EXPECT_FALSE(IsLoopbackUrl(url)) << url;
  }
}

}  // namespace
}  // namespace vestrel
