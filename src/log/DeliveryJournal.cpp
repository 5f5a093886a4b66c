#include "log/DeliveryJournal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <system_error>

#include "os/AsciiText.h"
#include "os/ExePath.h"
#include "os/FileIo.h"
#include "os/FileLock.h"
#include "os/ThreadId.h"

namespace vestrel {

namespace {

constexpr char kBom[] = "\xEF\xBB\xBF";
constexpr char kHeader[] = "time,record,kind,batch,keys,rows,bytes,result,msg,http,failure,marked,ms\r\n";
constexpr char kPrefix[] = "VestrelJournal-";
constexpr char kSuffix[] = ".csv";
constexpr size_t kColumns = 13;

// A field as Excel reads it back: quoted when it holds a comma or a quote. Line ends become
// blanks (a record is one line). Text from outside (the platform's Msg, a failure) that Excel would
// take for a formula gets a leading apostrophe, which Excel shows as text and the reader removes.
std::string Field(std::string text, bool outsideText = false) {
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  if (outsideText && !text.empty() && std::strchr("=+-@", text[0]) != nullptr) text.insert(0, 1, '\'');
  if (text.find_first_of(",\"") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string OutsideText(std::string text) {
  if (text.size() >= 2 && text[0] == '\'' && std::strchr("=+-@", text[1]) != nullptr) text.erase(0, 1);
  return text;
}

// The fields of one CSV line (no line end); nullopt when a quote is left open.
std::optional<std::vector<std::string>> SplitCsv(const std::string& line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        fields.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  if (quoted) return std::nullopt;
  return fields;
}

std::optional<long long> Whole(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return std::nullopt;
  return value;
}

std::filesystem::path DayFile(const std::filesystem::path& folder, const TDateTime& time) {
  return folder / (std::string(kPrefix) + FormatDate(time) + kSuffix);
}

// The day of a journal file's name ("YYYY-MM-DD"), or "" for another file.
std::string DayOf(const std::filesystem::path& file) {
  const std::string name = PathToUtf8(file.filename());
  const size_t prefix = std::strlen(kPrefix);
  if (name.size() != prefix + 10 + std::strlen(kSuffix) || name.rfind(kPrefix, 0) != 0) return "";
  if (name.compare(prefix + 10, std::string::npos, kSuffix) != 0) return "";
  return name.substr(prefix, 10);
}

std::string ReadAll(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(OpenCFile(path, "rb"), &std::fclose);
  if (!in) return "";
  std::string bytes;
  char buffer[1 << 16];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in.get())) > 0) bytes.append(buffer, n);
  return bytes;
}

// Whether the record names the key the way the plant knows its row.
bool NamesKey(const TJournalRecord& record, const std::string& key) {
  const std::string wanted = AsciiUpper(key);
  for (const std::string& sent : record.Keys) {
    const std::string upper = AsciiUpper(sent);
    if (upper == wanted) return true;
    // A pot's order key alone finds all its pots.
    if (wanted.find('/') == std::string::npos && upper.size() > wanted.size() && upper.rfind(wanted + "/", 0) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string JournalLine(const TJournalRecord& r) {
  std::string keys;
  for (const std::string& key : r.Keys) keys += (keys.empty() ? "" : ";") + key;
  const bool attempt = r.Record == "attempt";
  const std::string fields[kColumns] = {Field(FormatDateTime(r.Time)),
                                        Field(r.Record),
                                        Field(r.Kind),
                                        Field(r.Batch),
                                        Field(keys),
                                        attempt ? std::to_string(r.Keys.size()) : "",
                                        attempt ? std::to_string(r.PayloadBytes) : "",
                                        r.Result ? std::to_string(*r.Result) : "",
                                        Field(r.Msg, true),
                                        !attempt && r.HttpStatus > 0 ? std::to_string(r.HttpStatus) : "",
                                        Field(r.Failure, true),
                                        !attempt && r.Marked >= 0 ? std::to_string(r.Marked) : "",
                                        attempt ? "" : std::to_string(r.Milliseconds)};
  std::string line;
  for (size_t i = 0; i < kColumns; ++i) line += (i > 0 ? "," : "") + fields[i];
  return line + "\r\n";
}

std::optional<TJournalRecord> ParseJournalLine(const std::string& line) {
  const auto fields = SplitCsv(line);
  if (!fields || fields->size() != kColumns) return std::nullopt;
  const std::vector<std::string>& f = *fields;
  TJournalRecord r;
  const auto time = ParseDateTime(f[0]);
  if (!time || (f[1] != "attempt" && f[1] != "outcome")) return std::nullopt;
  r.Time = *time;
  r.Record = f[1];
  r.Kind = f[2];
  r.Batch = f[3];
  for (size_t at = 0; !f[4].empty() && at <= f[4].size();) {
    const size_t end = std::min(f[4].find(';', at), f[4].size());
    r.Keys.push_back(f[4].substr(at, end - at));
    at = end + 1;
  }
  r.PayloadBytes = Whole(f[6]).value_or(0);
  if (const auto result = Whole(f[7])) r.Result = static_cast<int>(*result);
  r.Msg = OutsideText(f[8]);
  r.HttpStatus = static_cast<int>(Whole(f[9]).value_or(0));
  r.Failure = OutsideText(f[10]);
  r.Marked = Whole(f[11]).value_or(-1);
  r.Milliseconds = Whole(f[12]).value_or(0);
  return r;
}

TDeliveryJournal::TDeliveryJournal(std::filesystem::path folder) : FFolder(std::move(folder)) {}

void TDeliveryJournal::Append(const TJournalRecord& record) const {
  const std::string line = JournalLine(record);
  std::error_code ec;
  std::filesystem::create_directories(FFolder, ec);
  if (ec || !std::filesystem::is_directory(FFolder)) {
    throw EJournalError("the journal folder " + PathToUtf8(FFolder) + " cannot be made" +
                        (ec ? ": " + ec.message() : std::string()));
  }
  std::unique_ptr<TFileLock> lock;
  try {
    lock = TFileLock::Take(FFolder / "journal.lock", std::chrono::seconds(5));
  } catch (const std::system_error& e) {
    throw EJournalError(std::string("the journal's lock cannot be taken: ") + e.what());
  }
  if (!lock) throw EJournalError("the journal's lock was kept by another process for over 5 s");

  const std::filesystem::path file = DayFile(FFolder, record.Time);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(OpenCFile(file, "ab+"), &std::fclose);
  if (!out) throw EJournalError(PathToUtf8(file) + " cannot be opened: " + std::strerror(errno));
  std::string bytes;
  std::fseek(out.get(), 0, SEEK_END);
  const long size = std::ftell(out.get());
  if (size <= 0) {
    bytes = std::string(kBom) + kHeader;
  } else {
    // A line a kill or a full disk cut short is ended here, so it stays one damaged line of its own.
    std::fseek(out.get(), -1, SEEK_END);
    if (std::fgetc(out.get()) != '\n') bytes = "\r\n";
    std::fseek(out.get(), 0, SEEK_END);
  }
  bytes += line;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out.get()) == bytes.size() &&
                       std::fflush(out.get()) == 0;
  const int error = errno;
  if (std::fclose(out.release()) != 0 || !written) {
    throw EJournalError(PathToUtf8(file) + " cannot be written: " + std::strerror(written ? errno : error));
  }
}

std::vector<TJournalEntry> TDeliveryJournal::Find(const TJournalQuery& query) const {
  std::vector<std::pair<std::string, std::filesystem::path>> days;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(FFolder, ec)) {
    const std::string day = DayOf(entry.path());
    if (day.empty() || (!query.From.empty() && day < query.From) || (!query.To.empty() && day > query.To)) continue;
    days.emplace_back(day, entry.path());
  }
  std::sort(days.begin(), days.end());
  // Attempts in the order written; an outcome is found by its batch, also on the next day's file.
  std::vector<TJournalEntry> entries;
  std::map<std::string, size_t> byBatch;
  for (const auto& [day, path] : days) {
    const std::string bytes = ReadAll(path);
    size_t at = bytes.rfind(kBom, 0) == 0 ? 3 : 0;
    for (size_t end; (end = bytes.find("\r\n", at)) != std::string::npos; at = end + 2) {
      std::optional<TJournalRecord> record = ParseJournalLine(bytes.substr(at, end - at));
      if (!record || (!query.Kind.empty() && !SameText(record->Kind, query.Kind))) continue;
      if (record->Record == "attempt") {
        if (!query.Key.empty() && !NamesKey(*record, query.Key)) continue;
        byBatch[record->Batch] = entries.size();
        entries.push_back({std::move(*record), std::nullopt});
      } else if (const auto it = byBatch.find(record->Batch); it != byBatch.end()) {
        entries[it->second].Outcome = std::move(*record);
      }
    }
  }
  std::reverse(entries.begin(), entries.end());
  if (entries.size() > query.Limit) entries.resize(query.Limit);
  return entries;
}

int TDeliveryJournal::RemoveOlderThan(int days, const TDateTime& today) const {
  // The first day kept, as "YYYY-MM-DD": today's date moved back by whole days.
  TDateTime first = today;
  for (int i = 0; i < days; ++i) {
    if (--first.Day < 1) {
      if (--first.Month < 1) {
        first.Month = 12;
        --first.Year;
      }
      first.Day = DaysInMonth(first.Year, first.Month);
    }
  }
  const std::string keep = FormatDate(first);
  int removed = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(FFolder, ec)) {
    const std::string day = DayOf(entry.path());
    std::error_code removeError;
    if (!day.empty() && day < keep && std::filesystem::remove(entry.path(), removeError)) ++removed;
  }
  return removed;
}

const TDeliveryJournal& ProgramJournal() {
  // Never destroyed: a push on a thread still running while the process exits may write to it.
  static const TDeliveryJournal* journal = new TDeliveryJournal(ExeFolder() / "journal");
  return *journal;
}

std::string NewBatchId(const TDateTime& now) {
  static std::atomic<unsigned> counter{0};
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", now.Year, now.Month, now.Day, now.Hour, now.Minute,
                now.Second);
  return std::string(stamp) + "-" + std::to_string(CurrentProcessId()) + "-" + std::to_string(++counter);
}

}  // namespace vestrel
