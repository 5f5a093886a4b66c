/*
 * Holds one process-wide hook, filled once and then read without a lock; before that, readers get
 * an empty path and a null clock.
 */
#include "os/TestHook.h"

#include <atomic>
#include <stdexcept>

namespace vestrel {

namespace {

struct THook {
  std::filesystem::path exePath;
  const TClock* clock = nullptr;
};

// Written once, before any reader runs; published through the atomic pointer.
std::atomic<const THook*> gHook{nullptr};

}  // namespace

void InstallTestHook(const std::filesystem::path& exePath, const TClock* clock) {
  static std::atomic<bool> installed{false};
  // exchange lets one caller through even when two race.
  if (installed.exchange(true)) throw std::logic_error("InstallTestHook called twice");
  static THook hook;
  hook.exePath = exePath;
  hook.clock = clock;
  // Stored last, so a reader that sees the pointer also sees both fields filled.
  gHook.store(&hook);
}

std::filesystem::path TestHookExePath() {
  const THook* hook = gHook.load();
  return hook ? hook->exePath : std::filesystem::path();
}

const TClock* TestHookClock() {
  const THook* hook = gHook.load();
  return hook ? hook->clock : nullptr;
}

}  // namespace vestrel
