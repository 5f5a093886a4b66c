#include "config/ConfigFile.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "config/ConfigKeys.h"
#include "config/ProfileFile.h"
#include "config/PasswordCipher.h"
#include "log/Logger.h"
#include "os/CodePage.h"
#include "os/Clock.h"
#include "os/ExePath.h"

namespace vestrel {

namespace {

const char kService[] = "Service";
const char kEndMarker[] = ";#END#";

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }


}  // namespace

// The copies of the settings; every read and write under one lock.
struct TConfigFile::TCopies {
  std::mutex Lock;
  int apiPort = 0;
  std::string loginId;
  std::string passWord;
  std::string Mixing_Station;
  std::string ProductionNum1;
  std::string ProductionNum2;
  bool RegNumIsNull = false;
  std::string DbServer;    // section "Database" as first read: server,
  std::string DbUserName;  // user name,
  std::string DbPassword;  // password as stored (enciphered or not),
  std::string DbName;      // database name
  uint64_t Generation = 0;  // one more at each UseSettings: a value read before it is not kept
  std::string TokenDateKept;  // the token's time while the file is rejected
};

TConfigFile::TConfigFile(std::filesystem::path exePath, const TClock& clock)
    : FExePath(std::move(exePath)),
      FClock(clock),
      FConfigStrings{";###################################",
                     ";[Database]段; 数据库连接配置",
                     ";Server=数据库服务地址; 缺省本机.",
                     ";UserName=数据库登录名; 缺省sa",
                     ";Password=数据库登录密码",
                     ";DbName=数据库名称; Vestrel",
                     ";#END###############################"},
      FCopies(std::make_unique<TCopies>()) {}

TConfigFile::~TConfigFile() = default;

std::shared_ptr<const TSettings> TConfigFile::ReadNow() const {
  TSettings read = ReadSettingsSettled(ConfigFileName());
  if (!read.ReadError().empty()) throw EReadError(read.ReadError());
  // Still changing after a while: taken as it was met, its keys would seem missing and their
  // defaults be written over the person's values.
  if (!read.Problems().empty() && read.Problems().front().find("changed while it was read") != std::string::npos) {
    throw EReadError("Unable to read " + PathToUtf8(ConfigFileName()) + ": " + read.Problems().front());
  }
  return std::make_shared<const TSettings>(std::move(read));
}

std::shared_ptr<const TSettings> TConfigFile::Settings() const {
  std::lock_guard<std::mutex> guard(FSettingsLock);
  if (FHeld) return FSettings;
  // Read at every call, as a command beside the service reads the file: a size and a time can
  // stay the same over two saves within the file system's tick.
  FSettings = ReadNow();
  return FSettings;
}

void TConfigFile::HoldSettings() {
  std::lock_guard<std::mutex> guard(FSettingsLock);
  FSettings = ReadNow();
  FHeld = true;
}

std::optional<std::string> TConfigFile::StoredText(std::string_view section, std::string_view name) const {
  return Settings()->Text(section, name);
}

TKeyReading TConfigFile::ServiceKey(const char* name) const {
  return ReadKey(ConfigKey(kService, name), StoredText(kService, name));
}

void TConfigFile::UseSettings(std::shared_ptr<const TSettings> next) {
  {
    std::lock_guard<std::mutex> guard(FSettingsLock);
    FSettings = std::move(next);
  }
  TCopies& copies = *FCopies;
  std::lock_guard<std::mutex> guard(copies.Lock);
  ++copies.Generation;
  copies.loginId.clear();
  copies.passWord.clear();
  copies.Mixing_Station.clear();
  copies.ProductionNum1.clear();
  copies.ProductionNum2.clear();
  copies.RegNumIsNull = false;
}

void TConfigFile::WriteSetting(const char* section, const std::string& key, const std::string& value) {
  if (FKeepAsItIs) return;
  // A file the person is still mending is theirs: the program lays nothing into it until it is taken.
  if (FFileRejected) return;
  // Nothing rewritten that already reads so: each write replaces the file, which a person's editor
  // (and the watch of the file) would take for a save.
  const std::optional<std::string> stored = ReadProfileValue(ConfigFileName(), section, key);
  if (stored == value) return;
  // A key of the settings that the file holds otherwise than when they were taken was saved since:
  // the person's value, which its reload takes or refuses, is never written over.
  bool held = false;
  {
    std::lock_guard<std::mutex> guard(FSettingsLock);
    held = FHeld;
  }
  if (held && key != "TokenDate" && stored != StoredText(section, key)) return;
  WriteProfileValue(ConfigFileName(), section, key, value);
}

std::string TConfigFile::TextSetting(std::string TCopies::*copy, const char* key) {
  TCopies& copies = *FCopies;
  uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> guard(copies.Lock);
    if (!(copies.*copy).empty()) return copies.*copy;
    generation = copies.Generation;
  }
  const TKeyReading reading = ServiceKey(key);
  if (reading.ByDefault) WriteSetting(kService, key, reading.Value);
  std::lock_guard<std::mutex> guard(copies.Lock);
  if (copies.Generation == generation) copies.*copy = reading.Value;
  return reading.Value;
}

std::filesystem::path TConfigFile::ConfigFileName() const {
  std::filesystem::path path = FExePath;
  path.replace_extension(".cfg");
  return path;
}

void TConfigFile::WriteConfigFile() {
  size_t i = 0;
  while (i < FConfigStrings.size() && !StartsWith(FConfigStrings[i], kEndMarker)) ++i;
  if (i == FConfigStrings.size()) return;

  const std::filesystem::path path = ConfigFileName();
  TTextFile file = TTextFile::Load(path);
  auto& lines = file.Lines();
  std::vector<TTextLine> header;
  for (size_t k = 0; k <= i; ++k) header.push_back(file.MakeLine(FConfigStrings[k]));

  if (!file.Exists()) {
    lines = std::move(header);
    file.TerminateAllWithCrLf();
    file.Save(path);
    return;
  }
  long j = -1;
  for (size_t k = 0; k < lines.size(); ++k) {
    if (StartsWith(lines[k].Text, kEndMarker)) {
      j = static_cast<long>(k);
      break;
    }
  }
  if (j == static_cast<long>(i)) return;
  if (j >= 0) lines.erase(lines.begin(), lines.begin() + j + 1);
  lines.insert(lines.begin(), header.begin(), header.end());
  // The whole list is written back, every line with CR LF, as a rewrite of the list does.
  file.TerminateAllWithCrLf();
  file.Save(path);
}

void TConfigFile::InitConfigFile() {
  if (!FKeepAsItIs) WriteConfigFile();
}

int TConfigFile::GetAPIPort() {
  TCopies& copies = *FCopies;
  {
    std::lock_guard<std::mutex> guard(copies.Lock);
    if (copies.apiPort > 0) return copies.apiPort;
  }
  const TKeyReading reading = ServiceKey("APIPort");
  if (reading.ByDefault) WriteSetting(kService, "APIPort", reading.Value);
  const int value = std::stoi(reading.Value);
  std::lock_guard<std::mutex> guard(copies.Lock);
  copies.apiPort = value;
  return value;
}

std::string TConfigFile::GetLoginId() {
  return TextSetting(&TCopies::loginId, "loginId");
}

std::string TConfigFile::GetPassWord() {
  return TextSetting(&TCopies::passWord, "passWord");
}

std::string TConfigFile::GetMixingStation() {
  return TextSetting(&TCopies::Mixing_Station, "Mixing_Station");
}

std::string TConfigFile::GetProductionNum1() {
  return TextSetting(&TCopies::ProductionNum1, "ProductionNum1");
}

std::string TConfigFile::GetProductionNum2() {
  return TextSetting(&TCopies::ProductionNum2, "ProductionNum2");
}

bool TConfigFile::GetRegNumIsNull() {
  TCopies& copies = *FCopies;
  uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> guard(copies.Lock);
    if (copies.RegNumIsNull) return true;
    generation = copies.Generation;
  }
  const bool value = std::stoi(ServiceKey("RegNumIsNull").Value) != 0;
  // Read at every push: a file that already says the default is not read again to be told so.
  const std::string& byDefault = ConfigKey(kService, "RegNumIsNull").Default;
  if (!value && StoredText(kService, "RegNumIsNull") != byDefault) WriteSetting(kService, "RegNumIsNull", byDefault);
  std::lock_guard<std::mutex> guard(copies.Lock);
  if (copies.Generation == generation) copies.RegNumIsNull = value;
  return value;
}

std::string TConfigFile::EmptyByDefault(const char* key) {
  const std::optional<std::string> text = StoredText(kService, key);
  const TKeyReading reading = ReadKey(ConfigKey(kService, key), text);
  if (!text) WriteSetting(kService, key, reading.Value);
  return reading.Value;
}

int TConfigFile::PositiveOrDefault(const char* key) const {
  return std::stoi(ServiceKey(key).Value);
}

int TConfigFile::GetJournalDays() const { return PositiveOrDefault("JournalDays"); }
int TConfigFile::GetMaxConnections() const { return PositiveOrDefault("MaxConnections"); }

bool TConfigFile::GetQuarantine() const {
  return std::stoi(ServiceKey("Quarantine").Value) != 0;
}
bool TConfigFile::GetReloadOnSave() const { return std::stoi(ServiceKey("ReloadOnSave").Value) != 0; }
int TConfigFile::GetHeartbeatFirstMs() const { return PositiveOrDefault("HeartbeatFirstMs"); }
int TConfigFile::GetHeartbeatEveryMs() const { return PositiveOrDefault("HeartbeatEveryMs"); }

std::string TConfigFile::GetBindAddress() { return EmptyByDefault("BindAddress"); }
std::string TConfigFile::GetAllowedClients() { return EmptyByDefault("AllowedClients"); }
std::string TConfigFile::GetAllowedOrigins() { return EmptyByDefault("AllowedOrigins"); }

TDateTime TConfigFile::GetTokenDate(const std::string& d) {
  const std::filesystem::path file = ConfigFileName();
  {
    // While the file is rejected the token's time is kept here, and written once a file is taken.
    std::lock_guard<std::mutex> guard(FCopies->Lock);
    if (FFileRejected) {
      if (!d.empty()) FCopies->TokenDateKept = d;
      if (FCopies->TokenDateKept.empty()) FCopies->TokenDateKept = FormatDateTime(FClock.Now());
      const auto kept = ParseDateTime(FCopies->TokenDateKept);
      return kept ? *kept : FClock.Now();
    }
  }
  std::string kept;
  {
    std::lock_guard<std::mutex> guard(FCopies->Lock);
    kept.swap(FCopies->TokenDateKept);
  }
  if (!kept.empty() && d.empty()) WriteSetting(kService, "TokenDate", kept);
  if (!d.empty()) {
    WriteSetting(kService, "TokenDate", d);
  } else if (ReadProfileText(file, kService, "TokenDate", "").empty()) {
    WriteSetting(kService, "TokenDate", FormatDateTime(FClock.Now()));
  }
  const auto parsed = ParseDateTime(ReadProfileText(file, kService, "TokenDate", ""));
  return parsed ? *parsed : FClock.Now();
}

void TNameValues::Set(const std::string& name, const std::string& value) {
  for (auto& item : FItems) {
    if (item.first == name) {
      item.second = value;
      return;
    }
  }
  FItems.emplace_back(name, value);
}

std::string TNameValues::Get(const std::string& name) const {
  for (const auto& item : FItems) {
    if (item.first == name) return item.second;
  }
  return {};
}

void TConfigFile::LoadDatabaseSettings(TNameValues& params) {
  static const char kDatabase[] = "Database";
  const std::filesystem::path file = ConfigFileName();
  TCopies& copies = *FCopies;
  std::string server, user, password, database;
  {
    std::lock_guard<std::mutex> guard(copies.Lock);
    server = copies.DbServer;
    user = copies.DbUserName;
    password = copies.DbPassword;
    database = copies.DbName;
  }
  if (server.empty() || user.empty() || database.empty()) {
    auto read = [&](const char* key) {
      const TKeyReading reading = ReadKey(ConfigKey(kDatabase, key), StoredText(kDatabase, key));
      if (reading.ByDefault) WriteSetting(kDatabase, key, reading.Value);
      return reading.Value;
    };
    server = read("Server");
    user = read("UserName");
    password = read("Password");
    database = read("DbName");
    std::lock_guard<std::mutex> guard(copies.Lock);
    copies.DbServer = server;
    copies.DbUserName = user;
    copies.DbPassword = password;
    copies.DbName = database;
  }
  const bool enciphered = !password.empty() && password[0] == '#';
  if (enciphered) {
    password = DecryptionStr(BreakRightStr(password, "#", true), CipherKey());
  }
  if ((password.empty() || password[0] != '#') && !(enciphered && FKeepEnciphered)) {
    bool keepable = true;
    for (char16_t unit : Utf8ToUtf16(password)) keepable = keepable && unit <= 0xFF;
    if (keepable) {
      std::string stored = "#";
      stored += EncryptionStr(password, CipherKey());  // appended: g++ 12 -O3 misreads "#" + text
      WriteSetting(kDatabase, "Password", stored);
    } else {
      // The cipher keeps only characters up to U+00FF: enciphering would store another password.
      LogWarning("Database password left as stored: it holds characters above U+00FF, which the "
                 "password cipher cannot keep");
    }
  }
  params.Set("Server", server);
  params.Set("User_Name", user);
  params.Set("Password", password);
  params.Set("Database", database);
}

std::string WindowsServiceId() { return "VestrelAutoServiceSynOnLine"; }
std::string CfgServiceName() { return "VestrelAuto ServiceSynOnLine"; }
std::string CfgServiceDescription() { return "Corvane软件上传Vestrel上报服务SynOnLine"; }

}  // namespace vestrel
