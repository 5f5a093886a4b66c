// The configuration file watched while the program serves: every few seconds its size, time and a
// hash of its bytes; a change that then holds for one look (an editor saving twice within a second
// is one change, a save in progress is waited out) is reloaded, unless "[Service] ReloadOnSave" is
// 0. Reloads asked by the system (a signal, the service's control) run here too, on this thread,
// so the asker never waits for one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sync/ProgramState.h"

namespace vestrel {

class TSettingsWatch {
 public:
  // The watch of the state's configuration file (the state outlives it), looking every period.
  TSettingsWatch(TProgramState& state, std::chrono::milliseconds every);
  // Stops the thread; a reload in progress ends first.
  ~TSettingsWatch();
  TSettingsWatch(const TSettingsWatch&) = delete;
  TSettingsWatch& operator=(const TSettingsWatch&) = delete;

  void Start();
  // A reload as soon as the thread is free, said as asked by who. Any thread; never waits.
  void Ask(const std::string& who);

 private:
  void Run();
  // One look at the file: a reload when a change has held since the look before.
  void Look();

  TProgramState& FState;
  std::chrono::milliseconds FEvery;
  TFileMark FTaken;                   // the file as last reloaded (or as held at the start)
  std::optional<TFileMark> FChanged;  // a change seen at the look before, not yet reloaded
  std::mutex FLock;
  std::condition_variable FWake;
  bool FStop = false;
  std::vector<std::string> FAsked;  // under FLock
  std::thread FThread;
};

}  // namespace vestrel
