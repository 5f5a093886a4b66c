// The program's one logging facility: DEBUG, INFO, WARNING and ERROR lines, queued (at most 50000,
// a full queue makes the caller wait; beyond the room of a usual burst, memory is taken only for
// the lines queued) and written by one writer thread to the log files.
// Logging never throws into the caller.
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

#include "log/LogFileOptions.h"

namespace vestrel {

// One per process by its nature: every thread's lines go through one queue into one set of files,
// and code that only logs is handed nothing.

// File options for the program at programPath: folder "logs" beside it, its name.
TLogFileOptions ProgramLogFileOptions(const std::filesystem::path& programPath);

// The file options the logger takes when it starts without options of its own (InitLogger(), or the
// first line logged): those set here, else the running executable's (ProgramLogFileOptions of its
// path). A host or a test suite sets them before anything logs.
void SetLogFileOptions(const TLogFileOptions& options);
TLogFileOptions DefaultLogFileOptions();

// Starts the process-wide logger with the given file options and logs "Default Logger initialized"
// as its first line. Only the first start of a process counts; later calls do nothing. Logging
// before any call starts it with DefaultLogFileOptions().
void InitLogger(const TLogFileOptions& options);
void InitLogger();

// Makes every later line go nowhere, for a command that must leave the disk as it is (the
// operator's check). Nothing when the logger has started already.
void DiscardLogLines();

// Queue one line; the calling thread's id goes into the line.
void LogDebug(std::string_view message);
void LogInfo(std::string_view message);
void LogWarning(std::string_view message);
void LogError(std::string_view message);

// Waits until every line queued so far has been written (at most `limit`); returns whether it was.
bool FlushLogger(std::chrono::milliseconds limit = std::chrono::seconds(10));

// Lines queued and not yet written.
size_t LogQueueDepth();

// Writes out every queued line and stops the writer thread. Lines logged afterwards are dropped.
// Also runs at normal process exit.
void ShutdownLogger();

}  // namespace vestrel
