#include "log/Logger.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include <spdlog/async.h>
#include <spdlog/async_logger.h>

#include "os/ExePath.h"

namespace vestrel {

namespace {

constexpr size_t kQueueSize = 50000;

// Lines handed to the queue and lines the writer has taken; equal when nothing is pending.
std::atomic<uint64_t> gQueued{0};
std::atomic<uint64_t> gWritten{0};

// Counts what the writer thread has handled, for FlushLogger.
class TCountingSink final : public spdlog::sinks::sink {
 public:
  explicit TCountingSink(std::shared_ptr<TLogFileSink> inner) : FInner(std::move(inner)) {}
  void log(const spdlog::details::log_msg& msg) override {
    FInner->log(msg);
    gWritten.fetch_add(1);
  }
  void flush() override { FInner->flush(); }
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

 private:
  std::shared_ptr<TLogFileSink> FInner;
};

enum class TState { NotStarted, Running, Stopped };

struct TLoggerState {
  std::mutex Lock;
  TState State = TState::NotStarted;
  std::shared_ptr<spdlog::details::thread_pool> Pool;
  std::shared_ptr<spdlog::async_logger> Logger;
};

TLoggerState& State() {
  // Never destroyed: lines may still be logged while other static objects go away at exit.
  static TLoggerState* state = new TLoggerState;
  return *state;
}

std::shared_ptr<spdlog::async_logger> StartLocked(TLoggerState& s, const TLogFileOptions& options) {
  try {
    auto sink = std::make_shared<TCountingSink>(std::make_shared<TLogFileSink>(options));
    s.Pool = std::make_shared<spdlog::details::thread_pool>(kQueueSize, 1);
    s.Logger = std::make_shared<spdlog::async_logger>("dmvcframework", std::move(sink), s.Pool,
                                                      spdlog::async_overflow_policy::block);
    s.Logger->set_level(spdlog::level::debug);
    s.Logger->set_error_handler([](const std::string&) {});
    s.State = TState::Running;
    std::atexit(ShutdownLogger);
    gQueued.fetch_add(1);
    s.Logger->info("Default Logger initialized");
  } catch (...) {
    s.Logger.reset();
    s.Pool.reset();
    s.State = TState::Stopped;
  }
  return s.Logger;
}

std::shared_ptr<spdlog::async_logger> Current() {
  TLoggerState& s = State();
  std::lock_guard<std::mutex> guard(s.Lock);
  if (s.State == TState::NotStarted) return StartLocked(s, DefaultLogFileOptions());
  return s.Logger;
}

void Log(spdlog::level::level_enum level, std::string_view message) {
  try {
    if (auto logger = Current()) {
      gQueued.fetch_add(1);
      logger->log(level, "{}", message);
    }
  } catch (...) {
    // A log line is never worth failing the caller.
  }
}

}  // namespace

TLogFileOptions DefaultLogFileOptions() {
  TLogFileOptions options;
  options.Folder = ExeFolder() / "logs";
  options.BaseName = ExeBaseName();
  return options;
}

void InitLogger(const TLogFileOptions& options) {
  TLoggerState& s = State();
  std::lock_guard<std::mutex> guard(s.Lock);
  if (s.State == TState::NotStarted) StartLocked(s, options);
}

void InitLogger() { InitLogger(DefaultLogFileOptions()); }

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
  std::shared_ptr<spdlog::async_logger> logger;
  std::shared_ptr<spdlog::details::thread_pool> pool;
  {
    TLoggerState& s = State();
    std::lock_guard<std::mutex> guard(s.Lock);
    if (s.State != TState::Running) {
      s.State = TState::Stopped;
      return;
    }
    s.State = TState::Stopped;
    logger = std::move(s.Logger);
    pool = std::move(s.Pool);
  }
  // The pool's destructor lets the writer finish every queued line before it joins.
  logger.reset();
  pool.reset();
}

}  // namespace vestrel
