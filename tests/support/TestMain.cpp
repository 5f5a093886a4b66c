// GoogleTest entry of the suite. Each test normally runs in a process of its own (CTest runs one
// test per process); this entry gives that process a fresh folder and a controllable clock through
// the program's one test hook.

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "log/Logger.h"
#include "os/TestHook.h"
#include "support/TestEnv.h"

namespace vestrel::test {

namespace {
std::filesystem::path gFolder;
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

void TTestClock::Advance(std::chrono::milliseconds by) {
  std::lock_guard<std::mutex> guard(FLock);
  if (FFixed) FNow = AddMillis(FNow, by.count());
  FSteadyOffset += by;
}

std::filesystem::path TestFolder() { return gFolder; }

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
  InstallTestHook(test::gFolder / "VestrelAutoService.exe", &test::TestClock());
#else
  InstallTestHook(test::gFolder / "VestrelAutoService", &test::TestClock());
#endif
  const int result = RUN_ALL_TESTS();
  ShutdownLogger();
  if (!std::getenv("VESTREL_KEEP_TEST_FOLDERS")) {
    std::error_code ec;
    std::filesystem::remove_all(test::gFolder, ec);
  }
  return result;
}
