#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/logger.h>

#include "log/LogFileSink.h"
#include "log/Logger.h"
#include "os/ThreadId.h"
#include "support/TestEnv.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace vestrel {
namespace {

#ifdef _WIN32
const std::string kEol = "\r\n";
#else
const std::string kEol = "\n";
#endif

std::vector<std::string> Lines(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < bytes.size()) {
    const size_t end = bytes.find(kEol, pos);
    if (end == std::string::npos) {
      lines.push_back(bytes.substr(pos));
      break;
    }
    lines.push_back(bytes.substr(pos, end - pos));
    pos = end + kEol.size();
  }
  return lines;
}

std::filesystem::path CurrentLogFile() {
  return test::TestFolder() / "logs" / "VestrelAutoService.00.dmvcframework.log";
}

TEST(Logger, LineLayoutAndFileNames) {
  EXPECT_EQ(FormatLogLine("2024-03-05 08:09:10:007", 1234, "INFO", "DoStart OK", "dmvcframework"),
            "2024-03-05 08:09:10:007  [TID       1234][INFO    ] DoStart OK [dmvcframework]");
  EXPECT_EQ(FormatLogLine("2024-03-05 08:09:10:007", 4294967295u, "WARNING", "", "t"),
            "2024-03-05 08:09:10:007  [TID 4294967295][WARNING ]  [t]");
  EXPECT_EQ(LogFileName("VestrelAutoService", 0, "dmvcframework"), "VestrelAutoService.00.dmvcframework.log");
  EXPECT_EQ(LogFileName("app", 5, "dmvcframework"), "app.05.dmvcframework.log");
}

// Own process: it shuts the process-wide logger down, which cannot start again.
TEST(LoggerShutdown, FirstLineLevelsThreadIdsAndNothingLostAtShutdown) {
  LogDebug("debug line");
  LogWarning("warning line");
  LogError("!SynOnLine=boom");
  // Four threads at once: every line of each, in its order, whatever the writer takes at a time.
  constexpr int kWorkers = 4;
  constexpr int kEach = 5000;
  uint32_t workerIds[kWorkers] = {};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      workerIds[w] = CurrentThreadId();
      for (int i = 0; i < kEach; ++i) LogInfo("worker " + std::to_string(w) + " " + std::to_string(i));
    });
  }
  for (std::thread& worker : workers) worker.join();
  ShutdownLogger();
  LogInfo("after shutdown is dropped");

  const std::vector<std::string> lines = Lines(test::ReadBytes(CurrentLogFile()));
  ASSERT_EQ(lines.size(), 4u + kWorkers * kEach);
  const std::regex layout(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3}  \[TID +(\d+)\]\[(DEBUG   |INFO    |WARNING |ERROR   )\] (.*) \[dmvcframework\])");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, layout)) << lines[0];
  EXPECT_EQ(m[2].str(), "INFO    ");
  EXPECT_EQ(m[3].str(), "Default Logger initialized");
  const std::string mine = std::to_string(CurrentThreadId());
  const struct {
    size_t index;
    const char* level;
    const char* message;
  } expected[] = {{1, "DEBUG   ", "debug line"}, {2, "WARNING ", "warning line"}, {3, "ERROR   ", "!SynOnLine=boom"}};
  for (const auto& e : expected) {
    ASSERT_TRUE(std::regex_match(lines[e.index], m, layout)) << lines[e.index];
    EXPECT_EQ(m[1].str(), mine);
    EXPECT_EQ(m[2].str(), e.level);
    EXPECT_EQ(m[3].str(), e.message);
  }
  int next[kWorkers] = {};
  const std::regex worker(R"(worker (\d) (\d+))");
  for (size_t i = 4; i < lines.size(); ++i) {
    ASSERT_TRUE(std::regex_match(lines[i], m, layout)) << lines[i];
    const std::string message = m[3].str();
    const std::string id = m[1].str();
    ASSERT_TRUE(std::regex_match(message, m, worker)) << message;
    const int w = std::stoi(m[1].str());
    ASSERT_LT(w, kWorkers);
    EXPECT_EQ(std::stoi(m[2].str()), next[w]) << "worker " << w << " out of order";
    EXPECT_EQ(id, std::to_string(workerIds[w]));
    next[w] = std::stoi(m[2].str()) + 1;
  }
  for (int w = 0; w < kWorkers; ++w) {
    EXPECT_EQ(next[w], kEach) << "worker " << w;
    EXPECT_NE(workerIds[w], CurrentThreadId());
  }
}

// Own process: the log file must exist before the process-wide logger first starts.
TEST(LoggerShutdown, AppendsToAnExistingCurrentFile) {
  std::filesystem::create_directories(CurrentLogFile().parent_path());
  test::WriteBytes(CurrentLogFile(), "old line" + kEol);
  LogInfo("new line");
  ShutdownLogger();
  const std::vector<std::string> lines = Lines(test::ReadBytes(CurrentLogFile()));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "old line");
  EXPECT_NE(lines[1].find("Default Logger initialized"), std::string::npos);
  EXPECT_NE(lines[2].find("new line"), std::string::npos);
}

// Own process: the folder must be unwritable when the process-wide logger first starts.
TEST(LoggerShutdown, UnwritableFolderIsReportedOnceAndNeverThrows) {
  test::WriteBytes(test::TestFolder() / "logs", "a file where the folder should be");
  testing::internal::CaptureStderr();
  EXPECT_NO_THROW({
    LogInfo("one");
    LogError("two");
    LogInfo("three");
    ShutdownLogger();
  });
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("cannot open"), std::string::npos) << err;
  EXPECT_EQ(err.find("cannot open"), err.rfind("cannot open")) << err;
}

// A small size limit stands in for the 2000 KiB of the program. Lines come one by one, or in
// bursts as the writer thread hands them over (a burst is flushed whole, no flush asked for, and
// a rotation in the middle of one loses or reorders nothing).
TEST(LogFileSink, RotatesPastTheLimitKeepingFiveOldFiles) {
  for (const bool bursts : {false, true}) {
    SCOPED_TRACE(bursts ? "in bursts" : "one by one");
    TLogFileOptions options;
    options.Folder = test::TestFolder() / (bursts ? "rotate-bursts" : "rotate");
    options.BaseName = "app";
    options.MaxFileSize = 400;
    auto sink = std::make_shared<TLogFileSink>(options);
    if (bursts) {
      std::vector<std::string> texts;
      std::vector<spdlog::details::log_msg> burst;
      for (int i = 0; i < 60; ++i) texts.push_back(fmt::format("message {:03}", i));
      for (int i = 0; i < 60; ++i) {
        burst.emplace_back(spdlog::source_loc{}, "rotate", spdlog::level::info, texts[i]);
        if (burst.size() == 7 || i == 59) {
          sink->LogBatch(burst);
          burst.clear();
        }
      }
    } else {
      spdlog::logger logger("rotate", sink);
      for (int i = 0; i < 60; ++i) logger.info("message {:03}", i);
      logger.flush();
    }

    auto path = [&](int n) { return options.Folder / LogFileName("app", n, "dmvcframework"); };
    for (int n = 0; n <= 5; ++n) ASSERT_TRUE(std::filesystem::exists(path(n))) << n;
    EXPECT_FALSE(std::filesystem::exists(path(6)));

    const std::regex rotate(R"(#\[ROTATE LOG \d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3} \])");
    const std::regex start(R"(#\[START LOG \d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3} \])");
    // Oldest to newest, the messages run on without a gap and end with the last one logged.
    int previous = -1;
    for (int n = 5; n >= 0; --n) {
      const std::vector<std::string> lines = Lines(test::ReadBytes(path(n)));
      ASSERT_GE(lines.size(), 3u);
      EXPECT_TRUE(std::regex_match(lines.front(), start)) << n << ": " << lines.front();
      if (n > 0) {
        EXPECT_TRUE(std::regex_match(lines.back(), rotate)) << n << ": " << lines.back();
        // A file rotates once it has grown beyond the limit, so it holds one line past it at most.
        const auto size = std::filesystem::file_size(path(n));
        EXPECT_GT(size, options.MaxFileSize);
        EXPECT_LT(size, options.MaxFileSize + 2 * 120);
      }
      for (const std::string& line : lines) {
        const size_t at = line.find("message ");
        if (at == std::string::npos) continue;
        const int number = std::stoi(line.substr(at + 8, 3));
        if (previous >= 0) {
          EXPECT_EQ(number, previous + 1);
        }
        previous = number;
      }
    }
    EXPECT_EQ(previous, 59);
  }
}

TEST(LogFileSink, ARotationThatCannotMoveTheFileKeepsAppending) {
  TLogFileOptions options;
  options.Folder = test::TestFolder() / "stuck";
  options.BaseName = "app";
  options.MaxFileSize = 400;
  int attempts = 0;
  bool refuse = true;
  options.RenameFile = [&](const std::filesystem::path& from, const std::filesystem::path& to) {
    ++attempts;
    std::error_code ec;
    if (refuse) return std::make_error_code(std::errc::permission_denied);
    std::filesystem::rename(from, to, ec);
    return ec;
  };
  auto path = [&](int n) { return options.Folder / LogFileName("app", n, "dmvcframework"); };
  std::filesystem::create_directories(options.Folder);
  test::WriteBytes(path(1), "an older file\n");
  auto sink = std::make_shared<TLogFileSink>(options);
  spdlog::logger logger("stuck", sink);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 12; ++i) logger.info("message {:03}", i);  // about 1000 bytes
  logger.flush();
  const std::string err = testing::internal::GetCapturedStderr();

  // Tried once past 400 bytes and once more past the next 400, said so once, nothing shifted.
  EXPECT_EQ(attempts, 2);
  EXPECT_EQ(err.find("cannot rotate"), err.rfind("cannot rotate")) << err;
  EXPECT_NE(err.find("cannot rotate"), std::string::npos) << err;
  EXPECT_EQ(test::ReadBytes(path(1)), "an older file\n");
  EXPECT_FALSE(std::filesystem::exists(path(2)));
  const std::string current = test::ReadBytes(path(0));
  EXPECT_EQ(current.find("#[ROTATE"), std::string::npos);
  EXPECT_EQ(current.find("#[START"), std::string::npos);
  EXPECT_NE(current.find("[WARNING ] Log cannot rotate"), std::string::npos);
  EXPECT_NE(current.find("message 011"), std::string::npos);

  // Once moving works again, the next rotation takes place as usual.
  refuse = false;
  for (int i = 12; i < 40 && !std::filesystem::exists(path(2)); ++i) logger.info("message {:03}", i);
  logger.flush();
  EXPECT_NE(test::ReadBytes(path(1)).find("message 000"), std::string::npos);
  EXPECT_EQ(test::ReadBytes(path(2)), "an older file\n");
}

// Own process: it shuts the process-wide logger down to read every line it wrote.
TEST(LoggerShutdown, ControlCharactersNeverSplitALine) {
  // A request path like "/x%0A<forged stamp> [ERROR] FORGED" must stay inside its own line.
  LogInfo(std::string("GET:/x\n2026-12-15 00:00:00:000  [TID 1][ERROR   ] FORGED\r\x01\x7F") +
          std::string(1, '\0') + "end");
  LogError("[08001] first record | [01000] second record");
  ShutdownLogger();
  const std::vector<std::string> lines = Lines(test::ReadBytes(CurrentLogFile()));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[1].find("GET:/x\\n2026-12-15 00:00:00:000  [TID 1][ERROR   ] FORGED\\r\\x01\\x7F\\x00end [dmvcframework]"),
            std::string::npos)
      << lines[1];
  EXPECT_EQ(EscapeControls("a\tb"), "a\\tb");
}

// Every byte that needs it is escaped wherever it falls: in a word of eight looked at at once, at
// its edges, after Chinese text (bytes above 0x7F that must stay as they are) or at the end.
TEST(Logger, EscapesAControlCharacterAtAnyPosition) {
  const auto reference = [](const std::string& text) {
    std::string out;
    for (const char c : text) {
      const auto u = static_cast<unsigned char>(c);
      if (u == '\n') out += "\\n";
      else if (u == '\r') out += "\\r";
      else if (u == '\t') out += "\\t";
      else if (u < 0x20 || u == 0x7F) out += "\\x" + std::string(1, "0123456789ABCDEF"[u >> 4]) + "0123456789ABCDEF"[u & 0xF];
      else out += c;
    }
    return out;
  };
  const std::string base = "推送生产信息 ~ /SynOnLine [127.0.0.1] \x80\xFF";
  for (const char special : {'\0', '\x01', '\t', '\n', '\r', '\x1F', '\x7F'}) {
    for (size_t at = 0; at <= base.size(); ++at) {
      std::string text = base;
      text.insert(at, 1, special);
      ASSERT_EQ(EscapeControls(text), reference(text)) << "byte " << int(special) << " at " << at;
    }
  }
  EXPECT_EQ(EscapeControls(base), base);
  EXPECT_EQ(EscapeControls(" !~\x80"), " !~\x80");  // the neighbours of the escaped ranges stay
}

TEST(Logger, TheProgramsFileLimitsAreTheDocumentedOnes) {
  const TLogFileOptions options = DefaultLogFileOptions();
  EXPECT_EQ(options.MaxFileSize, 2000u * 1024u);
  EXPECT_EQ(options.MaxOldFiles, 5);
  EXPECT_EQ(options.Tag, "dmvcframework");
  EXPECT_EQ(options.Folder, test::TestFolder() / "logs");
}

#ifdef _WIN32
// Own process: it shuts the process-wide logger down to read every line it wrote.
TEST(LoggerShutdown, WritesTheAnsiCodePage) {
  if (GetACP() != 936) GTEST_SKIP() << "needs the Chinese ANSI code page 936 (LC_ALL=zh_CN.UTF-8 under Wine)";
  LogInfo("推送生产信息成功");
  ShutdownLogger();
  const std::string bytes = test::ReadBytes(CurrentLogFile());
  EXPECT_NE(bytes.find("\xCD\xC6\xCB\xCD\xC9\xFA\xB2\xFA\xD0\xC5\xCF\xA2\xB3\xC9\xB9\xA6 [dmvcframework]\r\n"),
            std::string::npos);
}
#endif

}  // namespace
}  // namespace vestrel
