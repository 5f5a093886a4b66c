#include "log/LogFileSink.h"

#include <cstdio>
#include <iostream>
#include <system_error>

#include "os/Clock.h"
#include "os/CodePage.h"
#include "os/ExePath.h"

namespace vestrel {

namespace {

#ifdef _WIN32
constexpr const char* kLineEnd = "\r\n";
#else
constexpr const char* kLineEnd = "\n";
#endif

const char* LevelName(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
    case spdlog::level::debug:
      return "DEBUG";
    case spdlog::level::info:
      return "INFO";
    case spdlog::level::warn:
      return "WARNING";
    default:
      return "ERROR";
  }
}

std::FILE* OpenAppend(const std::filesystem::path& path) {
#ifdef _WIN32
  return _wfopen(path.c_str(), L"ab");
#else
  return std::fopen(path.c_str(), "ab");
#endif
}

}  // namespace

std::string LogFileName(const std::string& baseName, int number, const std::string& tag) {
  char num[16];
  std::snprintf(num, sizeof num, "%2.2d", number);
  return baseName + "." + num + "." + tag + ".log";
}

std::string FormatLogLine(const std::string& stamp, uint32_t threadId, const std::string& level,
                          const std::string& message, const std::string& tag) {
  char head[64];
  std::snprintf(head, sizeof head, " [TID %10u][%-8s] ", threadId, level.c_str());
  return stamp + " " + head + message + " [" + tag + "]";
}

TLogFileSink::TLogFileSink(TLogFileOptions options) : FOptions(std::move(options)) {}

TLogFileSink::~TLogFileSink() { Close(); }

std::filesystem::path TLogFileSink::PathOf(int number) const {
  return FOptions.Folder / Utf8ToPath(LogFileName(FOptions.BaseName, number, FOptions.Tag));
}

void TLogFileSink::ReportFailure(const std::string& what) {
  if (FReported) return;
  FReported = true;
  std::cerr << "log: " << what << " (log lines are dropped until it can be written)" << std::endl;
}

bool TLogFileSink::EnsureOpen() {
  if (FFile) return true;
  std::error_code ec;
  std::filesystem::create_directories(FOptions.Folder, ec);
  const std::filesystem::path path = PathOf(0);
  FFile = OpenAppend(path);
  if (!FFile) {
    ReportFailure("cannot open " + PathToUtf8(path));
    return false;
  }
  const auto size = std::filesystem::file_size(path, ec);
  FSize = ec ? 0 : size;
  return true;
}

void TLogFileSink::Close() {
  if (FFile) std::fclose(FFile);
  FFile = nullptr;
}

void TLogFileSink::WriteRaw(const std::string& utf8Line) {
  const std::string bytes = Utf8ToAnsi(utf8Line) + kLineEnd;
  const size_t written = std::fwrite(bytes.data(), 1, bytes.size(), FFile);
  std::fflush(FFile);
  FSize += written;
  if (written != bytes.size()) ReportFailure("cannot write " + PathToUtf8(PathOf(0)));
}

void TLogFileSink::Rotate(const std::string& stamp) {
  WriteRaw("#[ROTATE LOG " + stamp + " ]");
  Close();
  std::error_code ec;
  std::filesystem::remove(PathOf(FOptions.MaxOldFiles), ec);
  for (int n = FOptions.MaxOldFiles - 1; n >= 0; --n) {
    if (std::filesystem::exists(PathOf(n), ec)) std::filesystem::rename(PathOf(n), PathOf(n + 1), ec);
  }
  if (EnsureOpen()) WriteRaw("#[START LOG " + stamp + " ]");
}

void TLogFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  try {
    if (!EnsureOpen()) return;
    const std::string stamp = FormatLogStamp(ToLocalDateTime(msg.time));
    if (FSize > FOptions.MaxFileSize) {
      Rotate(stamp);
      if (!FFile) return;
    }
    const std::string message(msg.payload.data(), msg.payload.size());
    WriteRaw(FormatLogLine(stamp, static_cast<uint32_t>(msg.thread_id), LevelName(msg.level), message,
                           FOptions.Tag));
  } catch (const std::exception& e) {
    ReportFailure(e.what());
  }
}

void TLogFileSink::flush_() {
  if (FFile) std::fflush(FFile);
}

}  // namespace vestrel
