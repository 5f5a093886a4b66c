#include "log/LogFileSink.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string_view>
#include <system_error>

#include "os/Clock.h"
#include "os/CodePage.h"
#include "os/ExePath.h"
#include "os/FileIo.h"

namespace vestrel {

namespace {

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

// Binary mode, because WriteRaw adds the system's line end itself and text mode on Windows would
// add a second CR.
std::FILE* OpenAppend(const std::filesystem::path& path) { return OpenCFile(path, "ab"); }

}  // namespace

std::string LogFileName(const std::string& baseName, int number, const std::string& tag) {
  char num[16];
  std::snprintf(num, sizeof num, "%2.2d", number);
  return baseName + "." + num + "." + tag + ".log";
}

namespace {

// The position of the first control character (below 0x20, or 0x7F) at or after i, or the size.
// Eight bytes are looked at a time: a log line's message rarely has any.
size_t NextControl(std::string_view text, size_t i) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    // A byte below 0x20, or a byte equal to 0x7F (zero once XORed with it), sets its high bit here;
    // bytes of 0x80 and above never do, and no byte is missed (a false hit only looks closer).
    const uint64_t low = (w - kOnes * 0x20) & ~w & kHighs;
    const uint64_t x = w ^ (kOnes * 0x7F);
    const uint64_t del = (x - kOnes) & ~x & kHighs;
    if (low | del) break;
  }
  for (; i < text.size(); ++i) {
    const auto u = static_cast<unsigned char>(text[i]);
    if (u < 0x20 || u == 0x7F) return i;
  }
  return i;
}

// Appends text with every control character written visibly (see EscapeControls).
void AppendEscaped(std::string& out, std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  size_t plain = 0;  // the start of the run of characters taken as they are
  for (size_t i = NextControl(text, 0); i < text.size(); i = NextControl(text, i + 1)) {
    const auto u = static_cast<unsigned char>(text[i]);
    out.append(text, plain, i - plain);
    plain = i + 1;
    if (u == '\n') {
      out += "\\n";
    } else if (u == '\r') {
      out += "\\r";
    } else if (u == '\t') {
      out += "\\t";
    } else {
      out += "\\x";
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 0xF]);
    }
  }
  out.append(text, plain, std::string_view::npos);
}

// Appends what follows the stamp in the layout of FormatLogLine, the message escaped when `escape`.
void AppendLogLine(std::string& out, uint32_t threadId, std::string_view level, std::string_view message,
                   std::string_view tag, bool escape) {
  // " [TID %10u][%-8s] ", as every line of the file has always had it.
  char id[11] = "          ";
  char* at = id + 10;
  do {
    *--at = static_cast<char>('0' + threadId % 10);
    threadId /= 10;
  } while (threadId != 0 && at != id);
  out.append("  [TID ");
  out.append(id, 10);
  out.append("][");
  out.append(level);
  if (level.size() < 8) out.append(8 - level.size(), ' ');
  out.append("] ");
  if (escape) AppendEscaped(out, message);
  else out.append(message);
  out.append(" [");
  out.append(tag);
  out.push_back(']');
}

}  // namespace

std::string FormatLogLine(const std::string& stamp, uint32_t threadId, const std::string& level,
                          const std::string& message, const std::string& tag) {
  std::string line = stamp;
  AppendLogLine(line, threadId, level, message, tag, false);
  return line;
}

std::string EscapeControls(const std::string& message) {
  std::string out;
  out.reserve(message.size());
  AppendEscaped(out, message);
  return out;
}

// FRotateAt is read from the member, not from the moved-from parameter, so FOptions must stay
// declared before it.
TLogFileSink::TLogFileSink(TLogFileOptions options) : FOptions(std::move(options)), FRotateAt(FOptions.MaxFileSize) {}

std::error_code TLogFileSink::Rename(const std::filesystem::path& from, const std::filesystem::path& to) const {
  if (FOptions.RenameFile) return FOptions.RenameFile(from, to);
  std::error_code ec;
  std::filesystem::rename(from, to, ec);
  return ec;
}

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
  // A file left by an earlier run counts towards the limit with the size it already has.
  const auto size = std::filesystem::file_size(path, ec);
  FSize = ec ? 0 : size;
  return true;
}

void TLogFileSink::Close() {
  if (FFile) std::fclose(FFile);
  FFile = nullptr;
}

void TLogFileSink::WriteRaw(const std::string& utf8Line) {
  FBytes.clear();
  AppendAnsi(FBytes, utf8Line);
  FBytes += SystemLineEnd();
  const size_t written = std::fwrite(FBytes.data(), 1, FBytes.size(), FFile);
  FSize += written;
  if (written != FBytes.size()) ReportFailure("cannot write " + PathToUtf8(PathOf(0)));
}

void TLogFileSink::Rotate(const std::string& stamp, uint32_t threadId) {
  Close();
  std::error_code ec;
  const std::filesystem::path current = PathOf(0);
  // The current file is moved aside first: if that fails, no older file may be touched.
  std::filesystem::path moving = current;
  moving += ".rotating~";
  const std::error_code failed = Rename(current, moving);
  if (failed) {
    // Puts off the next try: with a limit of 2048000 and a file of 2048100 bytes it comes beyond
    // 4096100. Otherwise every further line would attempt the rename again.
    FRotateAt = FSize + FOptions.MaxFileSize;
    if (!EnsureOpen()) return;
    if (!FRotationReported) {
      FRotationReported = true;
      const std::string what = "cannot rotate " + PathToUtf8(current) + ": " + failed.message() +
                               "; logging goes on in this file";
      std::cerr << "log: " << what << std::endl;
      WriteRaw(FormatLogLine(stamp, threadId, "WARNING", "Log " + what, FOptions.Tag));
    }
    return;
  }
  std::filesystem::remove(PathOf(FOptions.MaxOldFiles), ec);
  // Runs downwards so that each target is free: with 5 old files, 05 is removed, then 04 becomes
  // 05, and so on to 01 becoming 02. Upwards, each move would land on a file not yet shifted.
  for (int n = FOptions.MaxOldFiles - 1; n >= 1; --n) {
    if (std::filesystem::exists(PathOf(n), ec)) Rename(PathOf(n), PathOf(n + 1));
  }
  Rename(moving, PathOf(1));
  // The end marker is added only after the move, so a file that could not be moved and goes on in
  // use carries none.
  if (std::FILE* old = OpenAppend(PathOf(1))) {
    const std::string marker = Utf8ToAnsi("#[ROTATE LOG " + stamp + " ]") + SystemLineEnd();
    std::fwrite(marker.data(), 1, marker.size(), old);
    std::fclose(old);
  }
  FRotateAt = FOptions.MaxFileSize;
  if (EnsureOpen()) WriteRaw("#[START LOG " + stamp + " ]");
}

void TLogFileSink::WriteLine(const spdlog::details::log_msg& msg) {
  try {
    if (!EnsureOpen()) return;
    const TDateTime time = ToLocalDateTime(msg.time);
    if (FSize > FRotateAt) {
      Rotate(FormatLogStamp(time), static_cast<uint32_t>(msg.thread_id));
      if (!FFile) return;
    }
    FLine.clear();  // one buffer for every line: a busy log allocates nothing per line
    AppendLogStamp(FLine, time);
    AppendLogLine(FLine, static_cast<uint32_t>(msg.thread_id), LevelName(msg.level),
                  std::string_view(msg.payload.data(), msg.payload.size()), FOptions.Tag, true);
    WriteRaw(FLine);
  } catch (const std::exception& e) {
    ReportFailure(e.what());
  }
}

void TLogFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  WriteLine(msg);
  // Calls flush_ and not flush, which would lock the mutex already held here a second time.
  flush_();
}

void TLogFileSink::LogBatch(const std::vector<spdlog::details::log_msg>& lines) {
  std::lock_guard<std::mutex> guard(mutex_);
  for (const auto& line : lines) WriteLine(line);
  flush_();
}

void TLogFileSink::flush_() {
  if (FFile) std::fflush(FFile);
}

}  // namespace vestrel
