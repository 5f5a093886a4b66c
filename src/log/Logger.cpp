#include "log/Logger.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/details/log_msg.h>
#include <spdlog/details/os.h>

#include "log/LogFileSink.h"
#include "os/ExePath.h"

namespace vestrel {

namespace {

constexpr size_t kQueueSize = 50000;
// How long the writer lets a burst of lines gather before it writes them (on Windows the sleep
// lasts a clock tick, some 16 ms), and how many lines waiting make it write them without that.
constexpr std::chrono::milliseconds kGather{2};
constexpr size_t kBurst = 1000;

// Lines handed to the queue and lines the writer has taken; equal when nothing is pending.
std::atomic<uint64_t> gQueued{0};
std::atomic<uint64_t> gWritten{0};

// One queued line, with what the line layout needs from the moment it was logged.
struct TRecord {
  spdlog::level::level_enum Level;
  spdlog::log_clock::time_point Time;
  size_t ThreadId;
  std::string Text;
};

// Room kept from one burst to the next: a burst of up to kKeptLines lines of up to kKeptLineSize
// bytes each, the usual traffic of a busy program, is queued into the room the last one left, so
// the threads that log allocate nothing and the writer frees nothing another thread allocated.
constexpr size_t kKeptLines = 1000;
constexpr size_t kKeptLineSize = 512;

// The queue between the logging threads and the one writer thread. It holds at most kQueueSize
// lines, those being written included (a full queue makes the caller wait); beyond the room kept
// for a usual burst it takes memory only for the lines it holds.
class TLogQueue {
 public:
  explicit TLogQueue(std::shared_ptr<TLogFileSink> sink) : FSink(std::move(sink)) {
    FWriter = std::thread([this] { WriteLoop(); });
  }
  ~TLogQueue() { Stop(); }

  void Push(spdlog::level::level_enum level, std::string_view text) {
    const auto time = spdlog::log_clock::now();
    const size_t threadId = spdlog::details::os::thread_id();
    std::unique_lock<std::mutex> guard(FLock);
    FNotFull.wait(guard, [this] { return FQueued + FBeingWritten < kQueueSize || FStopping; });
    if (FStopping) return;
    if (FQueued == FItems.size()) FItems.emplace_back();
    TRecord& record = FItems[FQueued];
    record.Text.assign(text);  // first: a line that cannot be stored leaves the queue as it was
    record.Level = level;
    record.Time = time;
    record.ThreadId = threadId;
    ++FQueued;
    gQueued.fetch_add(1);
    FNotEmpty.notify_one();
  }

  // Writes every queued line, then ends the writer.
  void Stop() {
    {
      std::lock_guard<std::mutex> guard(FLock);
      if (FStopping) return;
      FStopping = true;
      FNotEmpty.notify_all();
      FNotFull.notify_all();
    }
    if (FWriter.joinable()) FWriter.join();
  }

 private:
  // Takes the queued lines a burst at a time: once a line comes, the writer lets the rest of its
  // burst (a request logs two or three) gather for a moment, then takes them all together. Loggers
  // then seldom find the writer waiting (no wake-up to pay) and the file gets one flush a burst.
  // After a burst it looks once more a moment later before it waits: while lines keep coming it
  // never waits at all, and no logging thread pays for waking it.
  void WriteLoop() {
    std::vector<spdlog::details::log_msg> lines;
    std::vector<TRecord> burst;
    std::unique_lock<std::mutex> guard(FLock);
    const auto pause = [&guard] {
      guard.unlock();
      std::this_thread::sleep_for(kGather);
      guard.lock();
    };
    bool gathered = false;  // lines came while the writer looked again: they had their moment
    for (;;) {
      FNotEmpty.wait(guard, [this] { return FQueued > 0 || FStopping; });
      if (FQueued == 0) return;  // stopping, and all written
      if (!gathered && !FStopping && FQueued < kBurst) pause();
      // The queued lines change places with the room of the last burst written.
      const size_t count = FQueued;
      burst.swap(FItems);
      FQueued = 0;
      FBeingWritten = count;
      guard.unlock();
      try {
        lines.clear();
        for (size_t i = 0; i < count; ++i) {
          const TRecord& record = burst[i];
          lines.emplace_back(record.Time, spdlog::source_loc{}, kLogTag, record.Level, record.Text);
          lines.back().thread_id = record.ThreadId;
        }
        FSink->LogBatch(lines);
      } catch (...) {
        // Lines that cannot be written are never worth stopping the writer.
      }
      gWritten.fetch_add(count);
      GiveBackRoom(burst, lines);
      guard.lock();
      FBeingWritten = 0;
      FNotFull.notify_all();
      gathered = false;
      if (FQueued == 0 && !FStopping) {
        pause();
        gathered = FQueued > 0;
      }
    }
  }

  // Keeps the room of a usual burst and gives back what a larger one took.
  static void GiveBackRoom(std::vector<TRecord>& burst, std::vector<spdlog::details::log_msg>& lines) {
    if (burst.size() > kKeptLines) {
      std::vector<TRecord>().swap(burst);
      std::vector<spdlog::details::log_msg>().swap(lines);
      return;
    }
    for (TRecord& record : burst) {
      if (record.Text.capacity() > kKeptLineSize) std::string().swap(record.Text);
    }
  }

  std::shared_ptr<TLogFileSink> FSink;
  std::mutex FLock;
  std::condition_variable FNotEmpty;
  std::condition_variable FNotFull;
  // Under FLock: the first FQueued records of FItems are the lines queued; the rest is room.
  std::vector<TRecord> FItems;
  size_t FQueued = 0;
  size_t FBeingWritten = 0;  // lines the writer has taken and not yet written
  bool FStopping = false;
  std::thread FWriter;
};

enum class TState { NotStarted, Running, Stopped };

struct TLoggerState {
  std::mutex Lock;
  TState State = TState::NotStarted;
  std::shared_ptr<TLogQueue> Queue;
  // The running queue, read by every line without the lock. A queue once started is never
  // destroyed (its writer ends at the shutdown, and a line pushed after that is dropped), so a
  // line holding it never holds a queue that is gone.
  std::atomic<TLogQueue*> Running{nullptr};
};

TLoggerState& State() {
  // Never destroyed: lines may still be logged while other static objects go away at exit.
  static TLoggerState* state = new TLoggerState;
  return *state;
}

std::shared_ptr<TLogQueue> StartLocked(TLoggerState& s, const TLogFileOptions& options) {
  try {
    s.Queue = std::make_shared<TLogQueue>(std::make_shared<TLogFileSink>(options));
    s.State = TState::Running;
    std::atexit(ShutdownLogger);
    s.Queue->Push(spdlog::level::info, "Default Logger initialized");
    s.Running = s.Queue.get();
  } catch (...) {
    s.Queue.reset();
    s.State = TState::Stopped;
  }
  return s.Queue;
}

TLogQueue* Current() {
  TLoggerState& s = State();
  if (TLogQueue* running = s.Running.load(std::memory_order_acquire)) return running;
  std::lock_guard<std::mutex> guard(s.Lock);
  if (s.State == TState::NotStarted) return StartLocked(s, DefaultLogFileOptions()).get();
  return s.Queue.get();
}

void Log(spdlog::level::level_enum level, std::string_view message) {
  try {
    if (TLogQueue* queue = Current()) queue->Push(level, message);
  } catch (...) {
    // A log line is never worth failing the caller.
  }
}

}  // namespace

TLogFileOptions ProgramLogFileOptions(const std::filesystem::path& programPath) {
  TLogFileOptions options;
  options.Folder = programPath.parent_path() / "logs";
  options.BaseName = PathToUtf8(programPath.stem());
  return options;
}

namespace {

struct TDefaultOptions {
  std::mutex Lock;
  std::optional<TLogFileOptions> Options;
};

TDefaultOptions& DefaultOptions() {
  static TDefaultOptions* options = new TDefaultOptions;  // read by a line logged at exit
  return *options;
}

}  // namespace

void SetLogFileOptions(const TLogFileOptions& options) {
  TDefaultOptions& d = DefaultOptions();
  std::lock_guard<std::mutex> guard(d.Lock);
  d.Options = options;
}

TLogFileOptions DefaultLogFileOptions() {
  TDefaultOptions& d = DefaultOptions();
  std::lock_guard<std::mutex> guard(d.Lock);
  return d.Options ? *d.Options : ProgramLogFileOptions(ExePath());
}

void InitLogger(const TLogFileOptions& options) {
  TLoggerState& s = State();
  std::lock_guard<std::mutex> guard(s.Lock);
  if (s.State == TState::NotStarted) StartLocked(s, options);
}

void InitLogger() { InitLogger(DefaultLogFileOptions()); }

void DiscardLogLines() {
  TLoggerState& s = State();
  std::lock_guard<std::mutex> guard(s.Lock);
  if (s.State == TState::NotStarted) s.State = TState::Stopped;
}

void LogDebug(std::string_view message) { Log(spdlog::level::debug, message); }
void LogInfo(std::string_view message) { Log(spdlog::level::info, message); }
void LogWarning(std::string_view message) { Log(spdlog::level::warn, message); }
void LogError(std::string_view message) { Log(spdlog::level::err, message); }

bool FlushLogger(std::chrono::milliseconds limit) {
  const uint64_t target = gQueued.load();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (gWritten.load() < target) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void ShutdownLogger() {
  std::shared_ptr<TLogQueue> queue;
  {
    TLoggerState& s = State();
    std::lock_guard<std::mutex> guard(s.Lock);
    const bool running = s.State == TState::Running;
    s.State = TState::Stopped;
    if (!running) return;
    queue = s.Queue;  // kept: a line being logged may still hold it
  }
  // The writer finishes every queued line before it ends.
  queue->Stop();
}

size_t LogQueueDepth() {
  const auto queued = gQueued.load();
  const auto written = gWritten.load();
  return queued > written ? static_cast<size_t>(queued - written) : 0;
}

}  // namespace vestrel
