// The entry's decisions, the same on both systems.
#include <gtest/gtest.h>

#include "service/RunModes.h"

namespace vestrel {
namespace {

using TArgs = std::vector<std::string>;

TEST(RunModes, SwitchesAndTheirIntroducers) {
  const struct {
    TArgs args;
    bool installing;
    bool silent;
  } cases[] = {
      {{"/install"}, true, false},
      {{"-UNINSTALL"}, true, false},
      {{"\\Install"}, true, false},
      {{"/uninstall", "/silent"}, true, true},
      {{"-Silent", "-install"}, true, true},
      {{"install"}, false, false},    // no introducer
      {{"--install"}, false, false},  // not the word
      {{"/installx"}, false, false},
      {{"/"}, false, false},
      {{}, false, false},
      {{"/SILENT"}, false, true},
  };
  for (const auto& c : cases) {
    const std::string shown = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(Installing(c.args), c.installing) << shown;
    EXPECT_EQ(HasSwitch(c.args, "SILENT"), c.silent) << shown;
  }
}

TEST(RunModes, TheRunAndTheServiceAccount) {
  EXPECT_EQ(ChooseRun(true, false), TRunMode::Service);
  EXPECT_EQ(ChooseRun(false, true), TRunMode::Service);
  EXPECT_EQ(ChooseRun(false, false), TRunMode::Desktop);

  const struct {
    const char* configured;
    const char* current;
    bool same;
  } cases[] = {
      {"LocalSystem", "SYSTEM", true},   // the local name of S-1-5-18
      {"localsystem", "system", true},   // case ignored on both sides
      {"LocalSystem", "plant", false},
      {"plant", "Plant", true},
      {".\\plant", "plant", false},      // a qualified account never equals a bare user name
      {"PLANT\\svc", "svc", false},
      {"", "", false},                   // no service account found
  };
  for (const auto& c : cases) EXPECT_EQ(SameAccount(c.configured, c.current, "SYSTEM"), c.same) << c.configured;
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
