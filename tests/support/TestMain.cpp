// GoogleTest entry of the suite. Each test normally runs in a process of its own (CTest runs one
// test per process); this entry gives that process a folder of its own, a clock the tests can stop
// and move, and each test a fresh program state on both.

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "log/Logger.h"
#include "os/CodePage.h"
#include "webapi/HealthProbe.h"
#include "support/PlantDb.h"
#include "support/TestEnv.h"
#include "platform/HttpTransport.h"
#include "platform/PlatformCalls.h"
#include "sync/PlatformSession.h"

namespace vestrel::test {

namespace {
std::filesystem::path gFolder;
std::filesystem::path gProgram;  // the program's path as the code sees it: in gFolder
TProgramState* gState = nullptr;
}

TDateTime TTestClock::Now() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FFixed ? FNow : TSystemClock().Now();
}

std::chrono::steady_clock::time_point TTestClock::Steady() const {
  std::lock_guard<std::mutex> guard(FLock);
  return std::chrono::steady_clock::now() + FSteadyOffset;
}

void TTestClock::Set(const TDateTime& now) {
  std::lock_guard<std::mutex> guard(FLock);
  FFixed = true;
  FNow = now;
}

void TTestClock::Reset() {
  std::lock_guard<std::mutex> guard(FLock);
  FFixed = false;
  FSteadyOffset = {};
}

void TTestClock::Advance(std::chrono::milliseconds by) {
  std::lock_guard<std::mutex> guard(FLock);
  if (FFixed) FNow = AddMillis(FNow, by.count());
  FSteadyOffset += by;
}

std::filesystem::path TestFolder() { return gFolder; }

TProgramState& State() { return *gState; }

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit, std::chrono::milliseconds step) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

std::string LastLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text.substr(text.rfind('\n') + 1);
}

namespace {
std::filesystem::path LogFile() { return gFolder / "logs" / "VestrelAutoService.00.dmvcframework.log"; }
}  // namespace

TLogWatch::TLogWatch() {
  InitLogger();
  FlushLogger();
  FStart = ReadBytes(LogFile()).size();
}

std::vector<std::string> TLogWatch::Lines() const {
  FlushLogger();
  const std::string text = AnsiToUtf8(ReadBytes(LogFile()).substr(FStart));
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t levelAt = line.find("][");
    const size_t messageAt = line.find("] ", levelAt);
    const std::string tag = " [dmvcframework]";
    if (levelAt == std::string::npos || messageAt == std::string::npos || line.size() < tag.size()) continue;
    std::string level = line.substr(levelAt + 2, messageAt - levelAt - 2);
    while (!level.empty() && level.back() == ' ') level.pop_back();
    lines.push_back(level + " " + line.substr(messageAt + 2, line.size() - tag.size() - messageAt - 2));
  }
  return lines;
}

TTestClock& TestClock() {
  static TTestClock clock;
  return clock;
}

std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace vestrel::test

namespace {

// Gives every test a fresh start, so the whole suite can also run in one process (shuffled and
// repeated): a program state of its own, the folder's files (not the open log), the configuration
// copies, the clock, the plant database.
class TFreshStart final : public testing::EmptyTestEventListener {
 public:
  void OnTestStart(const testing::TestInfo&) override {
    using namespace vestrel;
    // The last test's state goes once no database probe it started still runs (its pool's idle
    // connections close, so the folder's files can be removed); one a probe still holds is kept.
    // Neither is destroyed at the process's end: its ODBC environment may be gone by then.
    static std::unique_ptr<TProgramState>& last = *new std::unique_ptr<TProgramState>;
    static std::vector<std::unique_ptr<TProgramState>>& kept = *new std::vector<std::unique_ptr<TProgramState>>;
    if (last && !AwaitDatabaseProbes(std::chrono::seconds(5))) kept.push_back(std::move(last));
    last = std::make_unique<TProgramState>(test::gProgram, test::TestClock());
    test::gState = last.get();
    test::TestClock().Reset();
    test::PlantDbMade() = false;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(test::gFolder, ec)) {
      if (entry.path().filename() != "logs") std::filesystem::remove_all(entry.path(), ec);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  using namespace vestrel;
#ifdef _WIN32
  // Plain "\n" line ends: CTest's test discovery reads this program's listing.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  testing::InitGoogleTest(&argc, argv);
  std::random_device rd;
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto candidate = base / ("vestrel-test-" + std::to_string(rd()));
    if (std::filesystem::create_directory(candidate)) {
      test::gFolder = candidate;
      break;
    }
  }
  if (test::gFolder.empty()) return 2;
#ifdef _WIN32
  test::gProgram = test::gFolder / "VestrelAutoService.exe";
#else
  test::gProgram = test::gFolder / "VestrelAutoService";
#endif
  SetLogFileOptions(ProgramLogFileOptions(test::gProgram));
  testing::UnitTest::GetInstance()->listeners().Append(new TFreshStart);
  const int result = RUN_ALL_TESTS();
  ShutdownLogger();
  if (!std::getenv("VESTREL_KEEP_TEST_FOLDERS")) {
    std::error_code ec;
    std::filesystem::remove_all(test::gFolder, ec);
  }
  return result;
}
