#include "scheduler/SettingsWatch.h"

#include "log/Logger.h"

namespace vestrel {

TSettingsWatch::TSettingsWatch(TProgramState& state, std::chrono::milliseconds every) : FState(state), FEvery(every) {}

TSettingsWatch::~TSettingsWatch() {
  {
    std::lock_guard guard(FLock);
    FStop = true;
  }
  FWake.notify_all();
  if (FThread.joinable()) FThread.join();
}

void TSettingsWatch::Start() {
  try {
    FTaken = FState.Config().Settings()->Mark();
  } catch (const std::exception&) {
    // Unreadable now: the first look that reads it reloads it.
  }
  FThread = std::thread([this] { Run(); });
}

void TSettingsWatch::Ask(const std::string& who) {
  {
    std::lock_guard guard(FLock);
    FAsked.push_back(who);
  }
  FWake.notify_all();
}

void TSettingsWatch::Run() {
  for (;;) {
    std::vector<std::string> asked;
    {
      std::unique_lock lock(FLock);
      FWake.wait_for(lock, FEvery, [this] { return FStop || !FAsked.empty(); });
      if (FStop) return;
      asked.swap(FAsked);
    }
    try {
      if (asked.empty()) {
        Look();
        continue;
      }
      // Several asked while one ran are one reload: each would read the same file.
      std::string who = asked.front();
      if (asked.size() > 1) who += " and " + std::to_string(asked.size() - 1) + " more";
      const TFileMark mark = MarkOfFile(FState.Config().ConfigFileName());
      FState.Reloads().Reload(who);
      FTaken = mark;
      FChanged.reset();
    } catch (const std::exception& e) {
      LogError(std::string("Settings watch: ") + e.what());
    }
  }
}

void TSettingsWatch::Look() {
  // Off: only --reload, the local API, the signal or the service's control reload.
  if (!FState.Config().GetReloadOnSave()) return;
  const TFileMark mark = MarkOfFile(FState.Config().ConfigFileName());
  if (mark == FTaken) {
    FChanged.reset();
    return;
  }
  if (!FChanged || !(*FChanged == mark)) {
    // Seen now; taken when it holds until the next look.
    if (!FChanged) FState.Reloads().NoteFileChanged();
    FChanged = mark;
    return;
  }
  FState.Reloads().Reload("the file was saved", true);
  FTaken = mark;
  FChanged.reset();
}

}  // namespace vestrel
