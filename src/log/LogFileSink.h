// The log file writer: one current file "<base>.00.<tag>.log" in a folder, numbered old files,
// rotation past a size limit, lines in the system's ANSI code page, flushed after every line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

#include <spdlog/sinks/base_sink.h>

namespace vestrel {

struct TLogFileOptions {
  std::filesystem::path Folder;       // created when missing
  std::string BaseName;               // the executable's name without extension
  std::string Tag = "dmvcframework";  // carried by every line and by the file names
  uint64_t MaxFileSize = 2000 * 1024; // the current file rotates once it has grown beyond this
  int MaxOldFiles = 5;                // old files are numbered 01 .. MaxOldFiles
};

// The name of file number `number` (0 is the current file): "%s.%2.2d.%s.log".
std::string LogFileName(const std::string& baseName, int number, const std::string& tag);

// "STAMP  [TID        123][INFO    ] message [tag]" where STAMP is "YYYY-MM-DD HH:NN:SS:ZZZ".
std::string FormatLogLine(const std::string& stamp, uint32_t threadId, const std::string& level,
                          const std::string& message, const std::string& tag);

// spdlog sink writing the line layout above. Never throws: when the folder or file cannot be
// written, it says so once on stderr and drops lines until writing works again.
class TLogFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit TLogFileSink(TLogFileOptions options);
  ~TLogFileSink() override;

  TLogFileSink(const TLogFileSink&) = delete;
  TLogFileSink& operator=(const TLogFileSink&) = delete;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  bool EnsureOpen();
  void Close();
  void WriteRaw(const std::string& utf8Line);
  void Rotate(const std::string& stamp);
  void ReportFailure(const std::string& what);
  std::filesystem::path PathOf(int number) const;

  TLogFileOptions FOptions;
  std::FILE* FFile = nullptr;
  uint64_t FSize = 0;
  bool FReported = false;
};

}  // namespace vestrel
