// The configuration file beside the executable ("<exe without extension>.cfg"): its comment header,
// the keys of section "Service" with their defaults, and the copies in which values are held after
// their first read.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "config/Settings.h"
#include "config/TextFile.h"
#include "os/Clock.h"
#include "os/DateTime.h"

namespace vestrel {

// An ordered list of name=value texts in which a name occurs once (set replaces).
class TNameValues {
 public:
  void Set(const std::string& name, const std::string& value);
  // The value of name, or "" when absent.
  std::string Get(const std::string& name) const;
  const std::vector<std::pair<std::string, std::string>>& Items() const { return FItems; }

 private:
  std::vector<std::pair<std::string, std::string>> FItems;
};

// The configuration file: its header template and path, and the program's settings in it with the
// copies in which values are held after their first read. One per program (the host's, or a
// test's); its getters may be called from any thread.
class TConfigFile {
 public:
  // The configuration file of the program at exePath ("<exePath without extension>.cfg"), its
  // template filled: the line of 35 "#", the six lines of the database comment and the end marker.
  // The token time's default is read from clock, which outlives it.
  TConfigFile(std::filesystem::path exePath, const TClock& clock);
  ~TConfigFile();
  TConfigFile(const TConfigFile&) = delete;
  TConfigFile& operator=(const TConfigFile&) = delete;

  // Full path of the configuration file: the executable's path with its extension set to ".cfg".
  std::filesystem::path ConfigFileName() const;
  // The folder of the executable, against which relative paths of the settings are taken.
  std::filesystem::path ProgramFolder() const { return FExePath.parent_path(); }

  // Lays the header template at the top of the file (creating the file when missing) unless the
  // file's end marker ";#END#" stands on the template's own end-marker line.
  // Throws EWriteError when the file cannot be written.
  void WriteConfigFile();

  const std::vector<std::string>& ConfigStrings() const { return FConfigStrings; }

  // Lays the header into the file; called once at every start before any getter.
  void InitConfigFile();

  // The settings the program runs on. Until HoldSettings: the file as it is now (read at every
  // call), as an operator's command beside the service reads it. After: the file
  // as it was then, or what the last UseSettings swapped in. Any thread. Throws EReadError when
  // the file cannot be read and nothing is held.
  std::shared_ptr<const TSettings> Settings() const;
  // Takes the file as it is now (a key that cannot be used is as its getter says, as at every
  // start), and from now on the settings change only through UseSettings (the serving program: a
  // reload checks a changed file before the program takes anything of it). Throws EReadError.
  void HoldSettings();
  // The stored text of a key of Settings() (nullopt: missing from the file).
  std::optional<std::string> StoredText(std::string_view section, std::string_view name) const;
  // From now on the program runs on next: the copies below are dropped except those of keys that
  // take effect at the next start only (AtStart), whose texts next is to hold unchanged.
  void UseSettings(std::shared_ptr<const TSettings> next);

  // Section "Service" getters: a missing or empty value is replaced by its default (ConfigKeys),
  // which is written into the file; a valid value is copied for the life of this object. Throw
  // EWriteError when a default cannot be written (nothing is copied then).
  int GetAPIPort();
  std::string GetLoginId();
  std::string GetPassWord();
  std::string GetMixingStation();
  std::string GetProductionNum1();
  std::string GetProductionNum2();
  bool GetRegNumIsNull();

  // Who may use the local API, read at every start of it; empty by default, and a missing key is
  // written empty so the file shows it. BindAddress: the one address to listen on ("": all).
  // AllowedClients: addresses and CIDR ranges, comma-separated ("": everyone). AllowedOrigins:
  // web pages ("http://host:port", comma-separated) whose scripts may call besides the API's own.
  std::string GetBindAddress();
  std::string GetAllowedClients();
  std::string GetAllowedOrigins();

  // How many days the delivery journal keeps. Never written; a missing, empty or non-positive
  // value gives 400.
  int GetJournalDays() const;
  // [Service] MaxConnections: the local API's connections served at once (default 1000).
  int GetMaxConnections() const;
  // Whether rows the platform keeps refusing are found and parked ("Quarantine"): yes unless the
  // value reads as the number 0. Never written into the file.
  bool GetQuarantine() const;

  // Whether a save of the file is taken while the program runs (ReloadOnSave): yes unless the value
  // reads as the number 0. Never written into the file.
  bool GetReloadOnSave() const;

  // The heartbeat's timing in milliseconds, for trials that cannot wait for it: the first beat
  // after a start and the interval. Never written and never copied; a missing, empty or
  // non-positive value gives the program's own (10 s, eight minutes).
  int GetHeartbeatFirstMs() const;
  int GetHeartbeatEveryMs() const;

  // With an empty d: the stored token time (the current time is stored first when none is). With
  // a non-empty d ("YYYY-MM-DD HH:NN:SS"): stores d, then reads it back. A stored text that is no
  // date-time gives the current time and stays in the file. Never copied.
  TDateTime GetTokenDate(const std::string& d);

  // Fills params with "Server", "User_Name", "Password" (in the clear) and "Database" from
  // section "Database" (defaults written back, copied for the life of this object), and stores the
  // password enciphered ("#" + cipher text, a new one at every load). A password the cipher cannot
  // keep (characters above U+00FF) stays as stored, with a warning. Throws EWriteError, and
  // EConvertError for a malformed stored cipher text.
  void LoadDatabaseSettings(TNameValues& params);

  // While the file in place is rejected (set by a rejected reload, cleared by a taken one) the
  // getters write no default and no password is enciphered; the token's time is still kept.
  void SetFileRejected(bool rejected) { FFileRejected = rejected; }

  // From now on nothing is written into the file (the operator's check): the getters still give
  // their defaults, InitConfigFile lays no header, no password is enciphered.
  void KeepAsItIs() { FKeepAsItIs = true; }

  // From now on a password stored enciphered is not enciphered anew when the database definition
  // is loaded (an operator's command beside the service: it must not rewrite, or fail on a
  // read-only file, a file it changes nothing of). A password stored in the clear is still
  // enciphered.
  void KeepEncipheredPasswordAsStored() { FKeepEnciphered = true; }

 private:
  struct TCopies;

  // Every write of a default, a token time or an enciphered password goes through here.
  void WriteSetting(const char* section, const std::string& key, const std::string& value);
  // A text setting: the copy when set, else the file's value, else the default written back; the
  // result becomes the copy.
  std::string TextSetting(std::string TCopies::*copy, const char* key);
  std::string EmptyByDefault(const char* key);
  int PositiveOrDefault(const char* key) const;
  // One read of the file. Throws EReadError.
  std::shared_ptr<const TSettings> ReadNow() const;
  // The key of section "Service" as the program takes it from Settings().
  TKeyReading ServiceKey(const char* name) const;

  std::filesystem::path FExePath;
  const TClock& FClock;
  std::vector<std::string> FConfigStrings;
  std::unique_ptr<TCopies> FCopies;
  mutable std::mutex FSettingsLock;
  mutable std::shared_ptr<const TSettings> FSettings;
  bool FHeld = false;  // under FSettingsLock
  std::atomic<bool> FKeepAsItIs{false};
  std::atomic<bool> FKeepEnciphered{false};
  std::atomic<bool> FFileRejected{false};
};

// The fixed texts that name the Windows service.
std::string WindowsServiceId();
std::string CfgServiceName();
std::string CfgServiceDescription();

}  // namespace vestrel
