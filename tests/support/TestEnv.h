// What every test process shares: its own folder (the program's folder as the code sees it, where
// the configuration file and "logs" go) and a clock the test can stop and move.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "os/Clock.h"
#include "sync/ProgramState.h"

namespace vestrel::test {

// A clock that follows the system clock until a test fixes it with Set.
class TTestClock final : public TClock {
 public:
  TDateTime Now() const override;
  std::chrono::steady_clock::time_point Steady() const override;
  void Set(const TDateTime& now);
  void Advance(std::chrono::milliseconds by);
  // Follows the system clock again, as at the start of a process.
  void Reset();

 private:
  mutable std::mutex FLock;
  bool FFixed = false;
  TDateTime FNow;
  std::chrono::steady_clock::duration FSteadyOffset{};
};

// This process's own folder, removed when the process ends.
std::filesystem::path TestFolder();

// The clock the program sees.
TTestClock& TestClock();

// The program state of the running test: made afresh, in TestFolder(), as the test starts.
TProgramState& State();

// The lines the program logs from its creation on, as "LEVEL message" (e.g. "ERROR !GetToken=..."),
// read back from the current log file once the writer has caught up.
class TLogWatch {
 public:
  TLogWatch();
  std::vector<std::string> Lines() const;

 private:
  size_t FStart = 0;
};

// Polls done (every step) until it holds or limit has passed; whether it held.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
               std::chrono::milliseconds step = std::chrono::milliseconds(20));

// The last line of a text, its line end dropped (a log's last record).
std::string LastLine(std::string text);

// Whole-file helpers for fixtures.
std::string ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const std::string& bytes);

}  // namespace vestrel::test
