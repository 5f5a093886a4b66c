#include "log/DeliveryJournal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <system_error>

#include "log/CsvFile.h"
#include "log/CsvText.h"
#include "os/AsciiText.h"
#include "os/ExePath.h"
#include "os/FileIo.h"
#include "os/FileLock.h"
#include "os/ThreadId.h"

namespace vestrel {

namespace {

constexpr char kBom[] = "\xEF\xBB\xBF";
constexpr char kHeader[] = "time,record,kind,batch,keys,rows,bytes,result,msg,http,failure,marked,ms,end\r\n";
constexpr char kPrefix[] = "VestrelJournal-";
constexpr char kSuffix[] = ".csv";
constexpr size_t kColumns = 14;
constexpr const char* kColumnNames[kColumns] = {"time", "record", "kind",    "batch", "keys", "rows", "bytes",
                                                "result", "msg",  "http", "failure", "marked", "ms", "end"};
// The last field of every record: a line that lacks it was cut short.
constexpr char kEnd[] = "1";
// A day's file held open by another program (Excel keeps the workbook it shows locked) makes the
// day go on in its next file: "VestrelJournal-YYYY-MM-DD.1.csv" ... ".9.csv".
constexpr int kMoreFilesADay = 9;

std::optional<long long> Whole(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return std::nullopt;
  return value;
}

std::filesystem::path DayFile(const std::filesystem::path& folder, const TDateTime& time, int more) {
  return folder / (std::string(kPrefix) + FormatDate(time) + (more > 0 ? "." + std::to_string(more) : "") + kSuffix);
}

// The day of a journal file's name ("YYYY-MM-DD"), or "" for another file.
std::string DayOf(const std::filesystem::path& file) {
  const std::string name = PathToUtf8(file.filename());
  const size_t prefix = std::strlen(kPrefix), suffix = std::strlen(kSuffix);
  if (name.rfind(kPrefix, 0) != 0 || name.size() < prefix + 10 + suffix) return "";
  if (name.compare(name.size() - suffix, suffix, kSuffix) != 0) return "";
  const std::string more = name.substr(prefix + 10, name.size() - suffix - prefix - 10);
  if (!more.empty() && !(more.size() == 2 && more[0] == '.' && more[1] >= '1' && more[1] <= '9')) return "";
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

// Whether text holds upperNeedle, ASCII case ignored.
bool HoldsIgnoringCase(std::string_view text, const std::string& upperNeedle) {
  return std::search(text.begin(), text.end(), upperNeedle.begin(), upperNeedle.end(), [](char a, char b) {
           return (a >= 'a' && a <= 'z' ? static_cast<char>(a - 32) : a) == b;
         }) != text.end();
}

// Whether the record names the key the way the plant knows its row.
bool NamesKey(const TJournalRecord& record, const TJournalQuery& query, const std::string& upperKey) {
  for (const std::string& sent : record.Keys) {
    if (query.Names ? query.Names(record.Kind, sent) : AsciiUpper(sent) == upperKey) return true;
  }
  return false;
}

// Calls line with each line of a day file of ours (its line end dropped), or fields with each row
// of one a person saved again in another form (other line ends, encoding, separator or time
// format), read as the columns' names say.
void ForEachRecordText(const std::string& bytes, const std::function<void(std::string_view)>& line,
                       const std::function<void(const std::vector<std::string>&)>& fields) {
  if (bytes.rfind(JournalFileStart(), 0) != 0) {
    for (const TCsvRow& row : ReadCsvText(CsvTextAsUtf8(bytes), kColumnNames).Rows) fields(row.Fields);
    return;
  }
  size_t at = JournalFileStart().size();
  for (size_t end; (end = bytes.find('\n', at)) != std::string::npos; at = end + 1) {
    std::string_view raw(bytes.data() + at, end - at);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    line(raw);
  }
}

// Writes bytes at the end of file; false when the file cannot be opened (another program holds
// it) and nothing was written. Throws EJournalError when it was opened but not written whole.
bool AppendTo(const std::filesystem::path& file, const std::string& line) {
  std::error_code ec;
  uintmax_t size = std::filesystem::exists(file, ec) ? std::filesystem::file_size(file, ec) : 0;
  if (ec) size = 0;  // no regular file (a device): nothing of ours is in it
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(OpenCFile(file, "ab+"), &std::fclose);
  if (!out) return false;
  std::string bytes;
  if (size > 0) {
    // A file a person saved again in another form is left as it is: the day goes on in its next
    // file, so no line of ours lands among lines of another encoding or separator.
    const std::string start = JournalFileStart();
    std::string head(start.size(), '\0');
    std::rewind(out.get());
    if (std::fread(head.data(), 1, head.size(), out.get()) != head.size() || head != start) return false;
  }
  if (size == 0) {
    bytes = JournalFileStart();
  } else if (std::fseek(out.get(), -1, SEEK_END) == 0 && std::fgetc(out.get()) != '\n') {
    // A line a kill or a full disk cut short is ended here, so it stays one damaged line of its own.
    bytes = "\r\n";
  }
  std::fseek(out.get(), 0, SEEK_END);
  bytes += line;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out.get()) == bytes.size() &&
                       std::fflush(out.get()) == 0;
  const int error = errno;
  if (std::fclose(out.release()) != 0 || !written) {
    throw EJournalError(PathToUtf8(file) + " cannot be written: " + std::strerror(written ? errno : error));
  }
  return true;
}

}  // namespace

std::filesystem::path JournalDayFile(const std::filesystem::path& folder, const TDateTime& day) {
  return DayFile(folder, day, 0);
}

std::string JournalFileStart() { return std::string(kBom) + kHeader; }

std::string JournalLine(const TJournalRecord& r) {
  const bool attempt = r.Record == "attempt";
  const std::string fields[kColumns] = {CsvField(FormatDateTime(r.Time)),
                                        CsvField(r.Record),
                                        CsvField(r.Kind),
                                        CsvField(r.Batch),
                                        CsvField(JoinKeys(r.Keys)),
                                        attempt ? std::to_string(r.Keys.size()) : "",
                                        attempt ? std::to_string(r.PayloadBytes) : "",
                                        r.Result ? std::to_string(*r.Result) : "",
                                        CsvField(r.Msg),
                                        !attempt && r.HttpStatus > 0 ? std::to_string(r.HttpStatus) : "",
                                        CsvField(r.Failure),
                                        !attempt && r.Marked >= 0 ? std::to_string(r.Marked) : "",
                                        attempt ? "" : std::to_string(r.Milliseconds),
                                        kEnd};
  return CsvLine(fields);
}

std::optional<TJournalRecord> ParseJournalLine(const std::string& line) {
  const auto fields = SplitCsvLine(line);
  if (!fields || fields->size() < kColumns) return std::nullopt;
  // Excel's empty trailing column, or columns added after ours, are passed over.
  for (size_t i = kColumns; i < fields->size(); ++i) {
    if (!(*fields)[i].empty()) return std::nullopt;
  }
  return ParseJournalFields(*fields);
}

std::optional<TJournalRecord> ParseJournalFields(const std::vector<std::string>& f) {
  if (f.size() < kColumns || f[kColumns - 1] != kEnd) return std::nullopt;
  TJournalRecord r;
  std::optional<TDateTime> time = ParseDateTime(f[0]);
  if (!time) time = ParseCsvTime(f[0]);
  static const std::string kRecords[] = {"attempt", "outcome", "parked", "released", "resend", "marked"};
  if (!time || std::find(std::begin(kRecords), std::end(kRecords), f[1]) == std::end(kRecords)) return std::nullopt;
  r.Time = *time;
  r.Record = f[1];
  r.Kind = f[2];
  r.Batch = f[3];
  r.Keys = SplitKeys(CsvUnguarded(f[4]));
  r.PayloadBytes = Whole(f[6]).value_or(0);
  if (const auto result = Whole(f[7])) r.Result = static_cast<int>(*result);
  r.Msg = CsvUnguarded(f[8]);
  r.HttpStatus = static_cast<int>(Whole(f[9]).value_or(0));
  r.Failure = CsvUnguarded(f[10]);
  r.Marked = Whole(f[11]).value_or(-1);
  r.Milliseconds = Whole(f[12]).value_or(0);
  return r;
}

std::unique_ptr<TFileLock> TakeJournalLock(const std::filesystem::path& folder) {
  std::unique_ptr<TFileLock> lock;
  try {
    lock = TFileLock::Take(folder / "journal.lock", std::chrono::seconds(5));
  } catch (const std::system_error& e) {
    throw EJournalError(std::string("the journal's lock cannot be taken: ") + e.what());
  }
  if (!lock) throw EJournalError("the journal's lock was kept by another process for over 5 s");
  return lock;
}

TDeliveryJournal::TDeliveryJournal(std::filesystem::path folder) : FFolder(std::move(folder)) {}

void TDeliveryJournal::Fail(const std::string& why) {
  {
    std::lock_guard guard(FStateLock);
    FFailure = why;
  }
  throw EJournalError(why);
}

void TDeliveryJournal::Append(const TJournalRecord& record) {
  const std::string line = JournalLine(record);
  std::error_code ec;
  std::filesystem::create_directories(FFolder, ec);
  if (ec || !std::filesystem::is_directory(FFolder)) {
    Fail("the journal folder " + PathToUtf8(FFolder) + " cannot be made" + (ec ? ": " + ec.message() : std::string()));
  }
  std::unique_ptr<TFileLock> lock;
  try {
    lock = TakeJournalLock(FFolder);
  } catch (const EJournalError& e) {
    Fail(e.what());
  }
  // The state is set under the lock, so it follows the order the records were written in.
  try {
    for (int more = 0; more <= kMoreFilesADay; ++more) {
      if (AppendTo(DayFile(FFolder, record.Time, more), line)) {
        std::lock_guard guard(FStateLock);
        FFailure.clear();
        return;
      }
    }
  } catch (const EJournalError& e) {
    Fail(e.what());
  }
  Fail(PathToUtf8(DayFile(FFolder, record.Time, 0)) + " and its next files cannot be opened: " + std::strerror(errno));
}

std::string TDeliveryJournal::Failure() const {
  std::lock_guard guard(FStateLock);
  return FFailure;
}

std::vector<TJournalEntry> TDeliveryJournal::Find(const TJournalQuery& query) const {
  // An outcome may be written on the day after its attempt: that day is read for outcomes only.
  std::string lastDay = query.To;
  if (const auto to = ParseDateTime(query.To + " 00:00:00")) lastDay = FormatDate(AddMillis(*to, 86400000));
  std::map<std::string, std::vector<std::filesystem::path>, std::greater<>> days;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(FFolder, ec)) {
    const std::string day = DayOf(entry.path());
    if (day.empty() || (!query.From.empty() && day < query.From) || (!lastDay.empty() && day > lastDay)) continue;
    days[day].push_back(entry.path());
  }
  const std::string upperKey = AsciiUpper(query.Key);
  // The key as it stands in a line (escaped in the keys field, its quotes doubled), for a look at
  // the raw line before it is parsed.
  std::string needle;
  for (char c : JoinKeys({upperKey})) needle += c == '"' ? std::string("\"\"") : std::string(1, c);
  std::vector<TJournalEntry> found;
  std::map<std::string, TJournalRecord> outcomes;
  // Newest day first, so a query stops once it has its entries.
  for (auto& [day, files] : days) {
    std::vector<TJournalEntry> ofTheDay;
    std::sort(files.begin(), files.end());
    const std::string& fileDay = day;  // a structured binding cannot be captured by every compiler
    for (const auto& path : files) {
      const std::string bytes = ReadAll(path);
      const auto take = [&](std::optional<TJournalRecord> record) {
        if (!record || (!query.Kind.empty() && !SameText(record->Kind, query.Kind))) return;
        if (record->Record == "outcome") {
          outcomes.emplace(record->Batch, std::move(*record));
        } else if ((query.To.empty() || fileDay <= query.To) && (upperKey.empty() || NamesKey(*record, query, upperKey))) {
          ofTheDay.push_back({std::move(*record), std::nullopt});
        }
      };
      ForEachRecordText(
          bytes,
          [&](std::string_view raw) {
            const size_t comma = raw.find(',');
            const bool outcome = comma != std::string_view::npos && raw.substr(comma + 1, 8) == "outcome,";
            if (!outcome && (fileDay > query.To && !query.To.empty())) return;
            if (!outcome && !needle.empty() && !HoldsIgnoringCase(raw, needle)) return;
            take(ParseJournalLine(std::string(raw)));
          },
          [&](const std::vector<std::string>& fields) { take(ParseJournalFields(fields)); });
    }
    // Newest first; of one second, the one written last first.
    std::reverse(ofTheDay.begin(), ofTheDay.end());
    std::stable_sort(ofTheDay.begin(), ofTheDay.end(), [](const TJournalEntry& a, const TJournalEntry& b) {
      return ToMillis(a.Attempt.Time) > ToMillis(b.Attempt.Time);
    });
    for (TJournalEntry& entry : ofTheDay) {
      const bool paired = entry.Attempt.Record == "attempt" || (entry.Attempt.Record == "resend" && !entry.Attempt.Batch.empty());
      const auto it = paired ? outcomes.find(entry.Attempt.Batch) : outcomes.end();
      if (it != outcomes.end()) entry.Outcome = it->second;
      found.push_back(std::move(entry));
      if (found.size() >= query.Limit) return found;
    }
  }
  return found;
}

std::vector<TJournalRecord> TDeliveryJournal::RecordsSince(const std::string& from,
                                                          const std::vector<std::string>& records) const {
  std::map<std::string, std::vector<std::filesystem::path>> days;  // oldest day first
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(FFolder, ec)) {
    const std::string day = DayOf(entry.path());
    if (!day.empty() && day >= from) days[day].push_back(entry.path());
  }
  std::vector<TJournalRecord> found;
  const auto wanted = [&records](std::string_view type) {
    return std::find(records.begin(), records.end(), type) != records.end();
  };
  for (auto& [day, files] : days) {
    // The day's own file first, then its next files in their order (".csv" sorts after ".1.csv").
    std::sort(files.begin(), files.end(), [](const std::filesystem::path& a, const std::filesystem::path& b) {
      const std::string x = PathToUtf8(a.filename()), y = PathToUtf8(b.filename());
      return std::make_pair(x.size(), x) < std::make_pair(y.size(), y);
    });
    const size_t dayStart = found.size();
    for (const auto& path : files) {
      ForEachRecordText(
          ReadAll(path),
          [&](std::string_view raw) {
            // The record's type is the second field and never quoted: most lines are passed over here.
            const size_t comma = raw.find(',');
            const size_t next = comma == std::string_view::npos ? comma : raw.find(',', comma + 1);
            if (next == std::string_view::npos || !wanted(raw.substr(comma + 1, next - comma - 1))) return;
            std::optional<TJournalRecord> record = ParseJournalLine(std::string(raw));
            if (record) found.push_back(std::move(*record));
          },
          [&](const std::vector<std::string>& fields) {
            std::optional<TJournalRecord> record = ParseJournalFields(fields);
            if (record && wanted(record->Record)) found.push_back(std::move(*record));
          });
    }
    // A day's next file may have been written beside the first (another program held it): the
    // day's records in the order of their times, lines of one second as written.
    std::stable_sort(found.begin() + static_cast<std::ptrdiff_t>(dayStart), found.end(),
                     [](const TJournalRecord& a, const TJournalRecord& b) { return ToMillis(a.Time) < ToMillis(b.Time); });
  }
  return found;
}

int TDeliveryJournal::RemoveOlderThan(int days, const TDateTime& today, std::string* held) {
  const int64_t back = std::clamp(days, 1, 100000);
  std::map<std::string, std::vector<std::filesystem::path>, std::greater<>> files;  // newest day first
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(FFolder, ec)) {
    const std::string day = DayOf(entry.path());
    if (!day.empty()) files[day].push_back(entry.path());
  }
  if (files.empty()) return 0;
  const std::string todayText = FormatDate(today);
  if (files.begin()->first > todayText) {
    if (held) {
      *held = "the clock says " + todayText + ", before the newest day the journal holds (" + files.begin()->first +
              "); nothing is removed until the clock is right";
    }
    return 0;
  }
  std::string keep = FormatDate(AddMillis(today, -back * 86400000));
  // The newest days days that hold records stay, whatever the clock says.
  if (files.size() >= static_cast<size_t>(back)) keep = std::min(keep, std::next(files.begin(), back - 1)->first);
  else keep = "";
  int removed = 0;
  for (const auto& [day, paths] : files) {
    if (day >= keep) continue;
    for (const auto& path : paths) {
      std::error_code removeError;
      if (std::filesystem::remove(path, removeError)) ++removed;
    }
  }
  return removed;
}

std::string NewBatchId(const TDateTime& now) {
  static std::atomic<unsigned> counter{0};
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", now.Year, now.Month, now.Day, now.Hour, now.Minute,
                now.Second);
  return std::string(stamp) + "-" + std::to_string(CurrentProcessId()) + "-" + std::to_string(++counter);
}

}  // namespace vestrel
