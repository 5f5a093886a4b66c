// Where and how the log files are written: the options the logger and its file sink share, apart
// from the sink so that code which only logs does not compile the logging library's headers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

namespace vestrel {

// The tag of every log line and log file name, as plant IT's tools have always read them.
inline constexpr char kLogTag[] = "dmvcframework";

struct TLogFileOptions {
  std::filesystem::path Folder;       // created when missing
  std::string BaseName;               // the executable's name without extension
  std::string Tag = kLogTag;  // carried by every line and by the file names
  uint64_t MaxFileSize = 2000 * 1024; // the current file rotates once it has grown beyond this
  int MaxOldFiles = 5;                // old files are numbered 01 .. MaxOldFiles
  // Moves a file during rotation, returning the system's error; unset: std::filesystem::rename.
  // Tests put in one that fails, as a read-only folder does for an ordinary user.
  std::function<std::error_code(const std::filesystem::path&, const std::filesystem::path&)> RenameFile;
};

}  // namespace vestrel
