#include "config/SettingsReloads.h"

#include "log/Logger.h"

namespace vestrel {

namespace {

std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) {
    if (!text.empty()) text += ", ";
    text += item;
  }
  return text;
}

}  // namespace

TSettingsReloads::TSettingsReloads(TConfigFile& config, const TClock& clock) : FConfig(config), FClock(clock) {}

void TSettingsReloads::MarkApplied() {
  FConfig.SetFileRejected(false);
  std::lock_guard guard(FLock);
  FStatus.AppliedAt = FClock.Now();
  // The file was just taken as it is: nothing of it waits, nothing of it is rejected.
  FStatus.NeedsRestart.clear();
  FStatus.RejectedSince.reset();
  FStatus.RejectedSinceSteady.reset();
}

void TSettingsReloads::NoteFileChanged() {
  std::lock_guard guard(FLock);
  FStatus.FileChangedAt = FClock.Now();
}

void TSettingsReloads::SetApplier(std::function<void(const TReloadResult&)> applier) {
  // Waits for a call in progress: the one who clears it may be going away.
  std::lock_guard guard(FApplierLock);
  FApplier = std::move(applier);
}

TReloadStatus TSettingsReloads::Status() const {
  std::lock_guard guard(FLock);
  return FStatus;
}

TReloadResult TSettingsReloads::Reload(const std::string& who, bool quiet) {
  const TFileMark asked = MarkOfFile(FConfig.ConfigFileName());
  std::unique_lock lock(FLock);
  while (FRunning) {
    const uint64_t seen = FFinished;
    FDone.wait(lock, [&] { return FFinished != seen; });
    // The one that ran read the file as this caller found it: its result is this caller's too. A
    // file saved again since is read anew.
    if (!FRunning && FLastRunMark == asked) return FLastRun;
  }
  FRunning = true;
  lock.unlock();
  TReloadResult result;
  TFileMark read;
  try {
    result = Run(who, quiet, read);
  } catch (const std::exception& e) {
    result.Result = "rejected";
    result.Reason = e.what();
    result.At = FClock.Now();
    result.Who = who;
  }
  lock.lock();
  FRunning = false;
  ++FFinished;
  FLastRun = result;
  FLastRunMark = read;
  FDone.notify_all();
  return result;
}

TReloadResult TSettingsReloads::Run(const std::string& who, bool quiet, TFileMark& read) {
  TReloadResult result;
  result.Who = who;
  const std::shared_ptr<const TSettings> running = FConfig.Settings();
  const TSettings file = ReadSettingsSettled(FConfig.ConfigFileName());
  read = file.Mark();
  result.At = FClock.Now();
  const bool fileChanged = !(file.Mark() == running->Mark());
  std::vector<std::string> problems = file.Problems();
  TSettingsChange change;
  if (problems.empty()) {
    change = CompareSettings(*running, file);
    for (const std::string& key : change.Vanished) {
      problems.push_back(key + " is no longer in the file (cut short or saved half?); write it back, empty for its default");
    }
  }
  if (!problems.empty()) {
    result.Result = "rejected";
    result.Reason = Joined(problems);
    FConfig.SetFileRejected(true);
    std::lock_guard guard(FLock);
    // The watch meets the same rejected file again after the program's own write of its token's
    // time: said once.
    const bool saidBefore = quiet && FStatus.Last && FStatus.Last->Result == "rejected" && FStatus.Last->Reason == result.Reason;
    if (!saidBefore) {
      LogWarning("Settings not reloaded (" + who + "): " + result.Reason + "; the program goes on with the settings it had");
    }
    if (fileChanged) FStatus.FileChangedAt = result.At;
    if (!FStatus.RejectedSince) {
      FStatus.RejectedSince = result.At;
      FStatus.RejectedSinceSteady = FClock.Steady();
    }
    if (!saidBefore) FStatus.Last = result;
    return result;
  }
  result.Changed = change.Changed;
  result.NeedsRestart = change.AtStart;
  result.Result = change.Changed.empty() ? "unchanged" : "applied";
  // The file is taken as a whole even when nothing the program runs on changed: its mark is the
  // one a later save is compared with.
  FConfig.UseSettings(change.Next);
  FConfig.SetFileRejected(false);
  bool restartNews = false;
  {
    std::lock_guard guard(FLock);
    if (fileChanged) FStatus.FileChangedAt = result.At;
    if (!change.Changed.empty()) FStatus.AppliedAt = result.At;
    restartNews = change.AtStart != FStatus.NeedsRestart || (FStatus.Last && FStatus.Last->Result == "rejected");
    FStatus.NeedsRestart = change.AtStart;
    FStatus.RejectedSince.reset();
    FStatus.RejectedSinceSteady.reset();
    if (!(quiet && change.Changed.empty()) || restartNews) FStatus.Last = result;
  }
  const std::string waiting = change.AtStart.empty() ? "" : "; at the next start: " + Joined(change.AtStart);
  if (!change.Changed.empty()) {
    LogInfo("Settings reloaded (" + who + "): " + Joined(change.Changed) + waiting);
  } else if (!quiet || restartNews) {
    LogInfo("Settings reloaded (" + who + "): nothing changed" + waiting);
  }
  if (!change.Changed.empty()) {
    std::lock_guard guard(FApplierLock);
    if (FApplier) FApplier(result);
  }
  return result;
}

}  // namespace vestrel
