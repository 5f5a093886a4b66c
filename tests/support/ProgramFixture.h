// The real program (Linux) in a folder of its own beside a SQLite plant database, started as a
// child process on a port held for it, with its log at hand.
#pragma once

#ifndef _WIN32

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BuildSettings.h"
#include "PlantSchema.h"
#include "PlatformSim.h"
#include "config/ProfileFile.h"
#include "dbutil/OdbcConnection.h"
#include "dbutil/OdbcQuery.h"
#include "json/JsonText.h"
#include "os/Clock.h"
#include "os/ExePath.h"
#include "support/HttpClient.h"
#include "support/Process.h"
#include "support/ReservedPort.h"
#include "support/TestEnv.h"

namespace vestrel::test {

using namespace std::chrono_literals;

// Whether something listens on the loopback port within the limit.
inline bool WaitForPort(unsigned short port, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    try {
      THttpConnection probe(port);
      return true;
    } catch (const std::exception&) {
      std::this_thread::sleep_for(50ms);
    }
  }
  return false;
}

class TProgramTest : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(Utf8ToPath(VESTREL_PROGRAM_PATH), exe);
    const std::string cfg = PathToUtf8(folder / "VestrelAutoService.cfg");
    WriteProfileValue(cfg, "Database", "Driver", "SQLite3");
    WriteProfileValue(cfg, "Database", "DbName", "plant.db");
    WriteProfileValue(cfg, "Service", "APIPort", std::to_string(port));
    WriteProfileValue(cfg, "Service", "loginId", "plant01");
    WriteProfileValue(cfg, "Service", "passWord", "secret");
    // Loopback only, and the first heartbeat after a second (the rest after ten minutes).
    WriteProfileValue(cfg, "Service", "BindAddress", "127.0.0.1");
    WriteProfileValue(cfg, "Service", "HeartbeatFirstMs", "1000");
    WriteProfileValue(cfg, "Service", "HeartbeatEveryMs", "600000");
  }
  plant::TSeedCounts Seed(int rows) {
    const std::string db = PathToUtf8(folder / "plant.db");
    plant::CreatePlantDatabase(db);
    TOdbcConnection connection(plant::SqliteConnectionString(db, false), 10, TSqlDialect::Sqlite);
    plant::TSeedOptions options;
    options.Rows = rows;
    options.Today = TSystemClock().Now();
    return plant::SeedPlant(connection, options);
  }
  std::unique_ptr<TProcess> Start(std::vector<std::string> args = {}) {
    return std::make_unique<TProcess>(
        exe, args,
        std::vector<std::string>{"XDG_RUNTIME_DIR=" + PathToUtf8(folder), "VESTREL_SYSTEMD_DIR=" + PathToUtf8(folder / "units")},
        folder / "stderr.txt");
  }
  // The platform stand-in's options: the port the program is built to report to and the account its
  // configuration logs in with.
  static sim::TSimOptions StandInOptions() {
    sim::TSimOptions options;
    options.Port = VESTREL_PLATFORM_PORT;
    options.Accounts = {{"plant01", "secret"}};
    return options;
  }
  std::string Log() { return ReadBytes(folder / "logs" / "VestrelAutoService.00.dmvcframework.log"); }
  // The pots of the plant database marked as reported.
  int PotsMarked() {
    TOdbcConnection db(plant::SqliteConnectionString(PathToUtf8(folder / "plant.db"), false), 10, TSqlDialect::Sqlite);
    TOdbcQuery query(db);
    query.SetSql("SELECT count(*) FROM ciGongKongJL WHERE GKJL_ISVESTRELUP=1");
    query.Open();
    return std::stoi(query.Fields()[0].Text);
  }
  // Whether the program listens on its port within the limit; when not, how it stands, with its
  // output and its log.
  testing::AssertionResult Listening(TProcess& program, std::chrono::milliseconds limit = 10s) {
    if (WaitForPort(port, limit)) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "no listener on port " << port << " within " << limit.count()
                                       << " ms; the program: " << program.State() << "\noutput:\n"
                                       << ReadBytes(folder / "stderr.txt") << "\nlog:\n" << Log();
  }
  // The running program's health answer; none when it does not answer.
  std::optional<TJson> Health() {
    try {
      THttpConnection connection(port);
      return ParseJson(connection.Request("GET", "/system/health").Body);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  // Whether the running program's log comes to hold text within the limit (its writer is a thread
  // of its own, so a line may follow the answer it describes).
  bool LogGets(const std::string& text, std::chrono::milliseconds limit = 10s) {
    return WaitUntil([&] { return Log().find(text) != std::string::npos; }, limit);
  }

  std::filesystem::path folder = TestFolder() / "svc";
  std::filesystem::path exe = folder / "VestrelAutoService";
  TReservedPort reserved;  // held for the program from the start of the test
  unsigned short port = reserved.Port();
};

}  // namespace vestrel::test

#endif
