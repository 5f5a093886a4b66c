// The configuration file beside the executable ("<exe without extension>.cfg"): its comment header,
// the keys of section "Service" with their defaults, and the process-wide copies in which values
// are held after their first read.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/TextFile.h"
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

// The configuration file: its header template and path, and the program's settings in it.
class TConfigFile {
 public:
  // The file beside the executable, its template filled: the line of 35 "#", the six lines of the
  // database comment and the end marker.
  TConfigFile();

  // Full path of the configuration file: the executable's path with its extension set to ".cfg".
  std::filesystem::path ConfigFileName() const;

  // Lays the header template at the top of the file (creating the file when missing) unless the
  // file's end marker ";#END#" stands on the template's own end-marker line.
  // Throws EWriteError when the file cannot be written.
  void WriteConfigFile();

  const std::vector<std::string>& ConfigStrings() const { return FConfigStrings; }

  // Lays the header into the file; called once at every start before any getter.
  static void InitConfigFile();

  // Section "Service" getters: a missing or empty value is replaced by its default (ConfigKeys), which is
  // written into the file; a valid value is copied for the life of the process. Throw
  // EWriteError when a default cannot be written (nothing is copied then).
  static int GetAPIPort();
  static std::string GetloginId();
  static std::string GetpassWord();
  static std::string GetMixing_Station();
  static std::string GetProductionNum1();
  static std::string GetProductionNum2();
  static bool GetRegNumIsNull();

  // Who may use the local API, read at every start of it; empty by default, and a missing key is
  // written empty so the file shows it. BindAddress: the one address to listen on ("": all).
  // AllowedClients: addresses and CIDR ranges, comma-separated ("": everyone). AllowedOrigins:
  // web pages ("http://host:port", comma-separated) whose scripts may call besides the API's own.
  static std::string GetBindAddress();
  static std::string GetAllowedClients();
  static std::string GetAllowedOrigins();

  // How many days the delivery journal keeps. Never written; a missing, empty or non-positive
  // value gives 400.
  static int GetJournalDays();
  // Whether rows the platform keeps refusing are found and parked ("Quarantine"): yes unless the
  // value reads as the number 0. Never written into the file.
  static bool GetQuarantine();

  // The heartbeat's timing in milliseconds, for trials that cannot wait for it: the first beat
  // after a start and the interval. Never written and never copied; a missing, empty or
  // non-positive value gives the program's own (10 s, eight minutes).
  static int GetHeartbeatFirstMs();
  static int GetHeartbeatEveryMs();

  // With an empty d: the stored token time (the current time is stored first when none is). With
  // a non-empty d ("YYYY-MM-DD HH:NN:SS"): stores d, then reads it back. A stored text that is no
  // date-time gives the current time and stays in the file. Never copied.
  static TDateTime GetTokenDate(const std::string& d);

  // Fills fdParams with "Server", "User_Name", "Password" (in the clear) and "Database" from
  // section "Database" (defaults written back, copied for the process), and stores the password
  // enciphered ("#" + cipher text, a new one at every load). A password the cipher cannot keep
  // (characters above U+00FF) stays as stored, with a warning. Throws EWriteError, and
  // EConvertError for a malformed stored cipher text.
  void LoadDbConfig(TNameValues& fdParams);

 private:
  std::vector<std::string> FConfigStrings;
};

// From now on this process writes nothing into the configuration file (the operator's check):
// the getters still give their defaults, InitConfigFile lays no header, no password is enciphered.
void KeepConfigFileAsItIs();

// From now on a password stored enciphered is not enciphered anew when the database definition is
// loaded (an operator's command beside the service: it must not rewrite, or fail on a read-only
// file, a file it changes nothing of). A password stored in the clear is still enciphered.
void KeepEncipheredPasswordAsStored();

// Forgets every process-wide copy of the file's values, as a new start would. For a test run that
// puts many tests in one process; the program itself never calls it.
void ForgetConfigCopies();

// The fixed texts that name the Windows service.
std::string CfgServiceId();
std::string CfgServiceName();
std::string CfgServiceDescription();

// The path of the configuration file.
std::filesystem::path ConfigFilePath();

}  // namespace vestrel
