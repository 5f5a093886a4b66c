// Reloading the configuration file while the program runs: a file is taken whole or not at all,
// a rejected one changes nothing (not the settings running, not the file), keys of the next start
// keep their old value, and a reload asked while one runs gets that one's result.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "config/ProfileFile.h"
#include "config/Settings.h"
#include "config/SettingsReloads.h"
#include "os/DateTime.h"
#include "support/TestEnv.h"

namespace vestrel {
namespace {

const std::string kGood =
    "[Service]\r\nAPIPort=7020\r\nloginId=plant01\r\npassWord=secret\r\nAllowedClients=\r\n"
    "[Database]\r\nServer=127.0.0.1\r\nUserName=sa\r\nPassword=dbpass\r\nDbName=plant\r\n"
    "[Schedule]\r\nPushes=1\r\nEverySeconds=60\r\n"
    "[Alerts]\r\nBehindMinutes=120\r\n";

class SettingsReload : public testing::Test {
 protected:
  void SetUp() override {
    test::WriteBytes(cfg, kGood);
    test::State().Config().HoldSettings();
  }
  void TearDown() override {
    std::error_code ec;
    if (std::filesystem::is_directory(cfg, ec)) std::filesystem::remove_all(cfg);
  }
  std::string Running(const char* section, const char* name) {
    return test::State().Config().StoredText(section, name).value_or("(missing)");
  }
  TReloadResult Reload() { return test::State().Reloads().Reload("the test"); }

  std::filesystem::path cfg = test::State().Config().ConfigFileName();
};

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

std::string Utf16Le(const std::string& ascii, bool bom) {
  std::string bytes = bom ? "\xFF\xFE" : "";
  for (char c : ascii) {
    bytes.push_back(c);
    bytes.push_back('\0');
  }
  return bytes;
}

// Each file a person (or a save in progress) may leave is rejected with why; the program goes on
// with the settings it had and the file stays byte for byte as it is.
TEST_F(SettingsReload, ABadFileIsRejectedWholeAndChangesNothing) {
  const struct {
    const char* Case;
    std::string Bytes;  // "" with Folder: a folder in the file's place
    bool Folder;
    const char* Reason;
  } cases[] = {
      {"a malformed schedule value, beside a good change",
       Replaced(Replaced(kGood, "EverySeconds=60", "EverySeconds=soon"), "BehindMinutes=120", "BehindMinutes=30"), false,
       "[Schedule] EverySeconds: not a whole number above 0"},
      {"a robot address that cannot be sent to", kGood + "WebhookUrl=ftp://robot.example/x\r\n", false, "[Alerts] WebhookUrl"},
      {"a file cut short", kGood.substr(0, kGood.find("[Database]") + 20), false,
       "[Database] UserName is no longer in the file (cut short or saved half?)"},
      {"a file cut before its last section", kGood.substr(0, kGood.find("[Alerts]")), false,
       "[Alerts] is no longer in the file"},
      {"a folder in the file's place", "", true, "not a regular file"},
      {"UTF-16 without its byte-order mark", Utf16Le(kGood, false), false, "NUL characters"},
      {"a save in progress (emptied, not yet written)", "", false, "the file is empty (a save in progress?)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    if (c.Folder) {
      std::filesystem::remove(cfg);
      std::filesystem::create_directory(cfg);
    } else {
      test::WriteBytes(cfg, c.Bytes);
    }
    const TReloadResult result = Reload();
    EXPECT_EQ(result.Result, "rejected");
    EXPECT_NE(result.Reason.find(c.Reason), std::string::npos) << result.Reason;
    EXPECT_TRUE(result.Changed.empty());
    EXPECT_EQ(Running("Schedule", "EverySeconds"), "60");
    EXPECT_EQ(Running("Alerts", "BehindMinutes"), "120");
    EXPECT_EQ(test::State().Config().GetLoginId(), "plant01");
    // Getters whose keys the file lacks lay no default into a file that was rejected, and the
    // token's time is kept aside until a file is taken.
    EXPECT_FALSE(test::State().Config().GetRegNumIsNull());
    EXPECT_EQ(test::State().Config().GetAllowedOrigins(), "");
    EXPECT_EQ(FormatDateTime(test::State().Config().GetTokenDate("2026-12-15 09:40:00")), "2026-12-15 09:40:00");
    EXPECT_EQ(FormatDateTime(test::State().Config().GetTokenDate("")), "2026-12-15 09:40:00");
    if (!c.Folder) {
      EXPECT_EQ(test::ReadBytes(cfg), c.Bytes) << "a rejected file is never written";
    }
    EXPECT_TRUE(test::State().Reloads().Status().RejectedSince);
    if (c.Folder) std::filesystem::remove_all(cfg);
    test::WriteBytes(cfg, kGood);
    EXPECT_EQ(Reload().Result, "unchanged");
    EXPECT_FALSE(test::State().Reloads().Status().RejectedSince);
    EXPECT_EQ(FormatDateTime(test::State().Config().GetTokenDate("")), "2026-12-15 09:40:00");
    EXPECT_EQ(ReadProfileValue(cfg, "Service", "TokenDate"), "2026-12-15 09:40:00") << "written once a file is taken";
    test::WriteBytes(cfg, kGood);
    EXPECT_EQ(Reload().Result, "unchanged");
  }
}

// A value saved since the settings were taken is the person's: a getter that would lay its
// default never writes over it, and the reload takes it.
TEST_F(SettingsReload, AGetterNeverWritesOverAValueSavedSince) {
  test::WriteBytes(cfg, Replaced(kGood, "AllowedClients=\r\n", "AllowedClients=\r\nRegNumIsNull=1\r\n"));
  EXPECT_FALSE(test::State().Config().GetRegNumIsNull()) << "the settings running";
  EXPECT_EQ(ReadProfileValue(cfg, "Service", "RegNumIsNull"), "1");
  const TReloadResult result = Reload();
  EXPECT_EQ(result.Changed, std::vector<std::string>{"[Service] RegNumIsNull"});
  EXPECT_TRUE(test::State().Config().GetRegNumIsNull());
}

// Every key of a section commented out, its name kept, is taken as the section's defaults.
TEST_F(SettingsReload, ACommentedSectionIsItsDefaults) {
  test::WriteBytes(cfg, Replaced(kGood, "BehindMinutes=120", ";BehindMinutes=120"));
  const TReloadResult result = Reload();
  EXPECT_EQ(result.Result, "unchanged") << result.Reason << " (120 is the default)";
}

// Notepad's "Unicode" re-save of the same settings, or a number written another way, changes
// nothing the program runs on.
TEST_F(SettingsReload, TheSameSettingsWrittenAnotherWayAreUnchanged) {
  test::WriteBytes(cfg, Utf16Le(kGood, true));
  EXPECT_EQ(Reload().Result, "unchanged");
  test::WriteBytes(cfg, Replaced(kGood, "EverySeconds=60", "EverySeconds=0x3C"));
  const TReloadResult result = Reload();
  EXPECT_EQ(result.Result, "unchanged");
  EXPECT_TRUE(result.Changed.empty());
}

// Keys taken at once run on their new value; those of the next start are named and keep the old
// one until then; no value, secret or not, reaches the log.
TEST_F(SettingsReload, LiveKeysRunAtOnceAndStartKeysWait) {
  const test::TLogWatch log;
  std::string changed = Replaced(kGood, "EverySeconds=60", "EverySeconds=120");
  changed = Replaced(changed, "APIPort=7020", "APIPort=8080");
  changed = Replaced(changed, "passWord=secret", "passWord=n3w-s3cret");
  changed = Replaced(changed, "Server=127.0.0.1", "Server=10.0.0.9");
  test::WriteBytes(cfg, changed);
  ASSERT_EQ(test::State().Config().GetAPIPort(), 7020);
  const TReloadResult result = Reload();
  EXPECT_EQ(result.Result, "applied");
  EXPECT_EQ(result.Changed, (std::vector<std::string>{"[Service] passWord", "[Schedule] EverySeconds"}));
  EXPECT_EQ(result.NeedsRestart, (std::vector<std::string>{"[Service] APIPort", "[Database] Server"}));
  EXPECT_EQ(Running("Schedule", "EverySeconds"), "120");
  EXPECT_EQ(test::State().Config().GetPassWord(), "n3w-s3cret");
  EXPECT_EQ(test::State().Config().GetAPIPort(), 7020);
  EXPECT_EQ(Running("Database", "Server"), "127.0.0.1");
  EXPECT_EQ(test::State().Reloads().Status().NeedsRestart, result.NeedsRestart);
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        for (const std::string& line : log.Lines()) {
          if (line.find("Settings reloaded (the test): [Service] passWord, [Schedule] EverySeconds; at the next start: "
                        "[Service] APIPort, [Database] Server") != std::string::npos) {
            return true;
          }
        }
        return false;
      },
      std::chrono::seconds(5)));
  for (const std::string& line : log.Lines()) {
    EXPECT_EQ(line.find("n3w-s3cret"), std::string::npos) << line;
    EXPECT_EQ(line.find("10.0.0.9"), std::string::npos) << line;
  }
  // Asked again, the start keys are still waiting, and nothing else changed.
  const TReloadResult again = Reload();
  EXPECT_EQ(again.Result, "unchanged");
  EXPECT_EQ(again.NeedsRestart, result.NeedsRestart);
}

// A reload asked while another runs waits for it and gets its result: one read, one apply.
TEST_F(SettingsReload, OneAskedWhileAnotherRunsGetsItsResult) {
  std::mutex lock;
  std::condition_variable wake;
  bool inApplier = false, release = false;
  std::atomic<int> applied{0};
  test::State().Reloads().SetApplier([&](const TReloadResult&) {
    ++applied;
    std::unique_lock guard(lock);
    inApplier = true;
    wake.notify_all();
    wake.wait(guard, [&] { return release; });
  });
  test::WriteBytes(cfg, Replaced(kGood, "BehindMinutes=120", "BehindMinutes=45"));
  TReloadResult first, second;
  std::thread a([&] { first = Reload(); });
  {
    std::unique_lock guard(lock);
    wake.wait(guard, [&] { return inApplier; });
  }
  std::atomic<bool> secondDone{false};
  std::thread b([&] {
    second = test::State().Reloads().Reload("a second asker");
    secondDone = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(secondDone) << "the second waits for the first";
  {
    std::lock_guard guard(lock);
    release = true;
  }
  wake.notify_all();
  a.join();
  b.join();
  test::State().Reloads().SetApplier(nullptr);
  EXPECT_EQ(applied, 1);
  EXPECT_EQ(first.Result, "applied");
  EXPECT_EQ(second.Result, first.Result);
  EXPECT_EQ(second.Changed, first.Changed);
  EXPECT_EQ(second.Who, "the test");
}

}  // namespace
}  // namespace vestrel
