// The log file writer: one current file "<base>.00.<tag>.log" in a folder, numbered old files,
// rotation past a size limit, lines in the system's ANSI code page, flushed after every line (or
// after every batch of lines written together).
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "log/LogFileOptions.h"

namespace vestrel {

// The message with every control character written visibly ("\n", "\r", "\t", else "\xHH"), so
// one record is one line whatever text from outside (paths, answers, driver messages) it holds.
std::string EscapeControls(const std::string& message);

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

  // Writes the lines in order as log() would, flushing once after the last: a burst of lines
  // costs the file one write.
  void LogBatch(const std::vector<spdlog::details::log_msg>& lines);

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  bool EnsureOpen();
  void Close();
  // Writes one line (rotating first when the file has grown past its limit), unflushed.
  void WriteLine(const spdlog::details::log_msg& msg);
  // Writes one line's bytes, unflushed.
  void WriteRaw(const std::string& utf8Line);
  // Moves the current file to number 01 and the older ones up, then starts a new current file.
  // When the current file cannot be moved, nothing is shifted or deleted: it says so once and
  // goes on in the same file until another MaxFileSize has been written.
  void Rotate(const std::string& stamp, uint32_t threadId);
  std::error_code Rename(const std::filesystem::path& from, const std::filesystem::path& to) const;
  void ReportFailure(const std::string& what);
  std::filesystem::path PathOf(int number) const;

  TLogFileOptions FOptions;
  std::FILE* FFile = nullptr;
  uint64_t FSize = 0;
  uint64_t FRotateAt = 0;  // the size beyond which the current file rotates
  bool FReported = false;
  bool FRotationReported = false;
  std::string FLine;   // the line being written, its room kept from line to line
  std::string FBytes;  // the same in the file's code page
};

}  // namespace vestrel
