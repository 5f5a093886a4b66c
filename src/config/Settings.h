// The program's settings as one read of the configuration file found them: the text of every key
// the program reads (ConfigKeys), taken from the file in one piece, so that a file being saved is
// never read half old, half new. The program runs on one such value at a time; a reload makes a
// new one and swaps it in whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/ConfigKeys.h"

namespace vestrel {

// What the file was when it was read: whether it existed, its size, its last write time and a hash
// of its bytes. The hash tells a save that kept the size and the second (a quick editor, a copy
// that keeps the time) from none.
struct TFileMark {
  bool Exists = false;
  uintmax_t Size = 0;
  int64_t WriteTime = 0;  // the system's file time, in its own units
  uint64_t Hash = 0;
  bool operator==(const TFileMark&) const = default;
};

// The mark of the file now; a file that cannot be read (a folder in its place, no right) gives one
// with Exists and a hash of 0, so that it differs from any file that could. Never throws.
TFileMark MarkOfFile(const std::filesystem::path& path);

class TSettings {
 public:
  // No file: every key missing, so each takes its default.
  TSettings();

  // The stored text of the key (nullopt: missing from the file). The key must be in ConfigKeys.
  std::optional<std::string> Text(std::string_view section, std::string_view name) const;
  // The text of the i-th key of ConfigKeys.
  const std::optional<std::string>& TextAt(size_t i) const { return FTexts[i]; }
  void SetTextAt(size_t i, std::optional<std::string> text) { FTexts[i] = std::move(text); }

  // Why the file cannot be taken as a whole ("" when it can): set by ReadSettingsFile.
  const std::vector<std::string>& Problems() const { return FProblems; }
  const TFileMark& Mark() const { return FMark; }
  // Whether the file opens the section (its name's letter case ignored).
  bool HasSection(std::string_view section) const;
  // Why the file could not be read at all ("" when it was read): the first of Problems then.
  const std::string& ReadError() const { return FReadError; }

 private:
  friend TSettings ReadSettingsFile(const std::filesystem::path& path);
  std::vector<std::optional<std::string>> FTexts;  // parallel to ConfigKeys()
  std::vector<std::string> FProblems;
  std::string FReadError;
  std::vector<std::string> FSections;
  TFileMark FMark;
};

// Reads every key from one read of the file. What makes the file unusable as a whole is listed in
// Problems, first the file's own (missing, unreadable, a folder, changed while it was read, empty,
// holding NUL characters as a UTF-16 file without its byte-order mark does), then each key's text
// that cannot be used ("[Schedule] EverySeconds: not a whole number above 0"). Never throws.
TSettings ReadSettingsFile(const std::filesystem::path& path);

// ReadSettingsFile, read again (a tenth of a second apart, a few times) while the file is met
// midway through a save: changed while it was read, or emptied and not yet written.
TSettings ReadSettingsSettled(const std::filesystem::path& path);

// "[Section] Name" as a person reads it.
std::string KeyLabel(const TConfigKey& key);

// What a file read anew would change of the settings the program runs on.
struct TSettingsChange {
  std::vector<std::string> Changed;       // keys taken at once whose value differs ("[Alerts] WebhookUrl")
  std::vector<std::string> AtStart;       // keys taken at the next start whose value differs
  std::vector<std::string> Vanished;      // keys the program keeps written into the file, and sections, gone from it
  std::shared_ptr<const TSettings> Next;  // the file's settings, AtStart keys kept as running has them
};

// Compares values as the program takes them (a number in hexadecimal is its decimal, a database
// password enciphered anew is the same password), never showing one.
TSettingsChange CompareSettings(const TSettings& running, const TSettings& file);

}  // namespace vestrel
