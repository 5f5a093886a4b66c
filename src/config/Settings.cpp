#include "config/Settings.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <system_error>

#include "config/PasswordCipher.h"
#include "config/ProfileFile.h"
#include "config/TextFile.h"
#include "os/AsciiText.h"

namespace vestrel {

namespace {

// FNV-1a: no secret to keep, only a change to see.
uint64_t HashOf(const std::string& bytes) {
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

// Size and time of the file now, as the system says them (no bytes read).
TFileMark StatOf(const std::filesystem::path& path) {
  TFileMark mark;
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || status.type() == std::filesystem::file_type::not_found) return mark;
  mark.Exists = true;
  if (status.type() != std::filesystem::file_type::regular) return mark;
  mark.Size = std::filesystem::file_size(path, ec);
  if (ec) mark.Size = 0;
  const auto time = std::filesystem::last_write_time(path, ec);
  if (!ec) mark.WriteTime = static_cast<int64_t>(time.time_since_epoch().count());
  return mark;
}

}  // namespace

TFileMark MarkOfFile(const std::filesystem::path& path) {
  TFileMark mark = StatOf(path);
  if (!mark.Exists) return mark;
  try {
    std::string bytes;
    if (ReadWholeFile(path, bytes)) mark.Hash = HashOf(bytes);
  } catch (const std::exception&) {
    mark.Hash = 0;
  }
  return mark;
}

TSettings::TSettings() : FTexts(ConfigKeys().size()) {}

std::optional<std::string> TSettings::Text(std::string_view section, std::string_view name) const {
  const std::vector<TConfigKey>& keys = ConfigKeys();
  for (size_t i = 0; i < keys.size(); ++i) {
    if (section == keys[i].Section && name == keys[i].Name) return FTexts[i];
  }
  throw std::logic_error("no configuration key [" + std::string(section) + "] " + std::string(name));
}

TSettings ReadSettingsSettled(const std::filesystem::path& path) {
  TSettings read = ReadSettingsFile(path);
  for (int again = 0; again < 5 && !read.Problems().empty() && read.ReadError().empty() &&
                      read.Problems().front().find("(a save in progress?)") != std::string::npos;
       ++again) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    read = ReadSettingsFile(path);
  }
  return read;
}

bool TSettings::HasSection(std::string_view section) const {
  return std::any_of(FSections.begin(), FSections.end(), [&](const std::string& s) { return SameText(s, std::string(section)); });
}

std::string KeyLabel(const TConfigKey& key) { return std::string("[") + key.Section + "] " + key.Name; }

TSettings ReadSettingsFile(const std::filesystem::path& path) {
  TSettings settings;
  const TFileMark before = StatOf(path);
  std::string bytes;
  try {
    if (!ReadWholeFile(path, bytes)) {
      settings.FProblems.push_back("the file is missing");
      return settings;
    }
  } catch (const EReadError& e) {
    settings.FMark = before;
    settings.FReadError = e.what();
    settings.FProblems.push_back(e.what());
    return settings;
  }
  settings.FMark = before;
  settings.FMark.Hash = HashOf(bytes);
  // A save in place (truncate, then write) read midway shows as a size or time that moved.
  const TFileMark after = StatOf(path);
  if (after.Size != before.Size || after.WriteTime != before.WriteTime || bytes.size() != before.Size) {
    settings.FProblems.push_back("the file changed while it was read (a save in progress?)");
    return settings;
  }
  if (bytes.empty()) {
    settings.FProblems.push_back("the file is empty (a save in progress?)");
    return settings;
  }
  const TTextFile text = TTextFile::FromBytes(bytes);
  if (text.Encoding() == TTextEncoding::Ansi && bytes.find('\0') != std::string::npos) {
    settings.FProblems.push_back("the file holds NUL characters (saved as UTF-16 without a byte-order mark?); "
                                 "save it as ANSI, UTF-8 or Unicode");
    return settings;
  }
  settings.FSections = ProfileSections(text);
  const std::vector<TConfigKey>& keys = ConfigKeys();
  for (size_t i = 0; i < keys.size(); ++i) {
    settings.FTexts[i] = ProfileValueIn(text, keys[i].Section, keys[i].Name);
    const TKeyReading reading = ReadKey(keys[i], settings.FTexts[i]);
    if (!reading.Problem.empty()) settings.FProblems.push_back(KeyLabel(keys[i]) + ": " + reading.Problem);
  }
  return settings;
}

namespace {

// The keys the program's getters write into the file when they are missing: a file without them
// has lost them (cut short, saved half), since the program put them there.
bool WrittenByProgram(const TConfigKey& key) {
  const std::string_view section = key.Section;
  const std::string_view name = key.Name;
  if (section == "Database") return name != "Driver";
  if (section != "Service") return false;
  for (const char* never : {"JournalDays", "Quarantine", "MaxConnections", "HeartbeatFirstMs", "HeartbeatEveryMs", "ReloadOnSave"}) {
    if (name == never) return false;
  }
  return true;
}

// The value the program would run on, to compare: the database's password deciphered.
std::string Comparable(const TConfigKey& key, const std::optional<std::string>& text) {
  std::string value = ReadKey(key, text).Value;
  if (std::string_view(key.Section) == "Database" && std::string_view(key.Name) == "Password" && !value.empty() &&
      value[0] == '#') {
    try {
      value = DecryptionStr(BreakRightStr(value, "#", true), CipherKey());
    } catch (const std::exception&) {
      // A cipher text that cannot be read is compared as it stands.
    }
  }
  return value;
}

}  // namespace

TSettingsChange CompareSettings(const TSettings& running, const TSettings& file) {
  TSettingsChange change;
  auto next = std::make_shared<TSettings>(file);
  const std::vector<TConfigKey>& keys = ConfigKeys();
  for (size_t i = 0; i < keys.size(); ++i) {
    if (WrittenByProgram(keys[i]) && running.TextAt(i) && !file.TextAt(i)) change.Vanished.push_back(KeyLabel(keys[i]));
    if (Comparable(keys[i], running.TextAt(i)) == Comparable(keys[i], file.TextAt(i))) continue;
    if (keys[i].AtStart) {
      change.AtStart.push_back(KeyLabel(keys[i]));
      next->SetTextAt(i, running.TextAt(i));
    } else {
      change.Changed.push_back(KeyLabel(keys[i]));
    }
  }
  // A section the running settings have and the file has lost whole, its name too: a save cut
  // short or met midway (a person who means it leaves the section, its keys empty or commented).
  std::vector<std::string> sections;
  for (const TConfigKey& key : keys) {
    if (std::find(sections.begin(), sections.end(), key.Section) == sections.end()) sections.push_back(key.Section);
  }
  for (const std::string& section : sections) {
    bool before = false, now = false;
    for (size_t i = 0; i < keys.size(); ++i) {
      if (section != keys[i].Section) continue;
      before = before || running.TextAt(i).has_value();
      now = now || file.TextAt(i).has_value();
    }
    if (before && !now && !file.HasSection(section)) change.Vanished.push_back("[" + section + "]");
  }
  change.Next = std::move(next);
  return change;
}

}  // namespace vestrel
