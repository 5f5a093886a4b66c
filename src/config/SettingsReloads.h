// Taking a changed configuration file while the program runs: the file read anew whole and
// checked key by key with the operator's check's reader, then swapped in all at once or not at all,
// the last good settings kept and each outcome said (log, health, metrics, the page, an alert).
// One reload at a time: one asked while another runs waits for it and gets its outcome.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/ConfigFile.h"
#include "os/Clock.h"

namespace vestrel {

struct TReloadResult {
  std::string Result;                     // "applied", "rejected" or "unchanged"
  std::vector<std::string> Changed;       // keys now running on their new value ("[Schedule] Hours")
  std::vector<std::string> NeedsRestart;  // keys whose new value waits for the next start
  std::string Reason;                     // why the file was rejected ("" otherwise)
  TDateTime At;
  std::string Who;                        // what asked: "the local API (10.0.0.5)", "SIGHUP", ...
};

// What health, the metrics, the page and the alerts show of the reloads.
struct TReloadStatus {
  std::optional<TDateTime> AppliedAt;      // when the settings running were taken (the start, or a reload)
  std::optional<TDateTime> FileChangedAt;  // when a change of the file was last seen
  std::optional<TReloadResult> Last;       // the last reload's outcome
  // Since when the file in place is rejected (none while it is taken); a rejected file saved again
  // and rejected again keeps the first time.
  std::optional<TDateTime> RejectedSince;
  std::optional<std::chrono::steady_clock::time_point> RejectedSinceSteady;
  std::vector<std::string> NeedsRestart;   // keys changed in the file that wait for the next start
};

class TSettingsReloads {
 public:
  // Reloads of config's file, timed on clock (both outlive this).
  TSettingsReloads(TConfigFile& config, const TClock& clock);
  TSettingsReloads(const TSettingsReloads&) = delete;
  TSettingsReloads& operator=(const TSettingsReloads&) = delete;

  // Reads the file anew; when it can be used as a whole, the program runs on it from now on and
  // the applier is told (keys that wait for the next start keep their old value). A file that
  // cannot be used changes nothing, and nothing is written into it. Logged: an INFO line naming
  // the keys changed, a WARNING with the reason when rejected; quiet leaves an "unchanged" unsaid
  // (the program's own writes into the file). A call while another runs waits for it and returns
  // its result when the file is as that one read it (else it runs on its own after). Never throws.
  TReloadResult Reload(const std::string& who, bool quiet = false);

  // The settings running were taken now, the file as it is (the program's start): AppliedAt, and
  // no key waiting and no file rejected.
  void MarkApplied();
  // A change of the file was seen now (the watch's first look at a save).
  void NoteFileChanged();

  // Called after each applied reload, on the reloading thread, with its result: the program's
  // parts take their new settings (none: nobody is told). Set while serving.
  void SetApplier(std::function<void(const TReloadResult&)> applier);

  TReloadStatus Status() const;

 private:
  // The reload itself; read: the file as it read it.
  TReloadResult Run(const std::string& who, bool quiet, TFileMark& read);

  TConfigFile& FConfig;
  const TClock& FClock;
  mutable std::mutex FLock;
  std::condition_variable FDone;
  bool FRunning = false;
  uint64_t FFinished = 0;  // reloads finished so far
  TReloadResult FLastRun;  // the last finished one's, for those that waited for it
  TFileMark FLastRunMark;  // the file as that one read it
  TReloadStatus FStatus;
  std::mutex FApplierLock;
  std::function<void(const TReloadResult&)> FApplier;  // under FApplierLock
};

}  // namespace vestrel
