#include "log/ParkedRows.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>

#include "log/CsvFile.h"
#include "log/CsvText.h"
#include "log/DeliveryJournal.h"
#include "log/Logger.h"
#include "os/AsciiText.h"
#include "os/ExePath.h"
#include "os/FileIo.h"
#include "os/FileLock.h"
#include "os/ReadFile.h"

namespace vestrel {

namespace {

constexpr char kBom[] = "\xEF\xBB\xBF";
constexpr char kHeader[] = "time,kind,key,result,msg,batch,fields,end\r\n";
constexpr const char* kColumns[] = {"time", "kind", "key", "result", "msg", "batch", "fields", "end"};
constexpr char kEnd[] = "1";

std::string Line(const TParkedRow& r) {
  const std::string fields[std::size(kColumns)] = {CsvField(FormatDateTime(r.Time)), CsvField(r.Kind),
                                                   CsvField(EscapeKey(r.Key)),
                                                   r.Result ? std::to_string(*r.Result) : "",
                                                   CsvField(r.Msg),  CsvField(r.Batch), CsvField(r.Fields), kEnd};
  return CsvLine(fields);
}

std::string Render(const std::vector<TParkedRow>& rows) {
  std::string bytes = std::string(kBom) + kHeader;
  for (const TParkedRow& row : rows) bytes += Line(row);
  return bytes;
}

std::optional<TParkedRow> Parse(const std::vector<std::string>& f) {
  const auto time = ParseCsvTime(f[0]);
  if (!time || f[1].empty() || f[7] != kEnd) return std::nullopt;
  TParkedRow r;
  r.Time = *time;
  r.Kind = f[1];
  r.Key = UnescapeKey(CsvUnguarded(f[2]));
  if (!f[3].empty()) r.Result = std::atoi(f[3].c_str());
  r.Msg = CsvUnguarded(f[4]);
  r.Batch = CsvUnguarded(f[5]);
  r.Fields = CsvUnguarded(f[6]);
  return r;
}

std::optional<std::string> ReadBytes(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return std::nullopt;
  std::unique_ptr<TReadFile> in = TReadFile::Open(file);
  if (!in) throw EJournalError(PathToUtf8(file) + " cannot be read");
  std::string bytes;
  char buffer[1 << 14];
  for (long long n; (n = in->Read(buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<size_t>(n));
  return bytes;
}

// The rows of a list's bytes, however a person saved them; the numbers of the lines that hold no
// row (a line cut short, a time or a field gone) in unreadable.
std::vector<TParkedRow> ParseList(const std::string& bytes, std::vector<size_t>& unreadable) {
  const TCsvText text = ReadCsvText(CsvTextAsUtf8(bytes), kColumns);
  unreadable = text.Unreadable;
  std::vector<TParkedRow> rows;
  for (const TCsvRow& line : text.Rows) {
    if (std::optional<TParkedRow> row = Parse(line.Fields)) {
      rows.push_back(std::move(*row));
    } else {
      unreadable.push_back(line.Line);
    }
  }
  std::sort(unreadable.begin(), unreadable.end());
  return rows;
}

// Holds the journal's lock while the list changes, so two writers never lose each other's rows.
std::unique_ptr<TFileLock> TakeLock(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return TakeJournalLock(folder);
}

void WriteFile(const std::filesystem::path& file, const std::string& bytes) {
  std::error_code ec;
  const bool existed = std::filesystem::exists(file, ec);
  if (!ReplaceFileContents(file, bytes)) {
    throw EJournalError(PathToUtf8(file) + " cannot be written: " + std::strerror(errno));
  }
  // A new file would be private to the service's account; an operator's --release under another
  // account of the group must change it too, as the journal's lock file lets it.
  namespace fs = std::filesystem;
  if (!existed) {
    fs::permissions(file,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write |
                        fs::perms::others_read,
                    ec);
  }
}

// The (kind, key) pairs of the rows, for comparing two lists.
std::set<std::pair<std::string, std::string>> Names(const std::vector<TParkedRow>& rows) {
  std::set<std::pair<std::string, std::string>> names;
  for (const TParkedRow& r : rows) names.emplace(AsciiUpper(r.Kind), AsciiUpper(r.Key));
  return names;
}

}  // namespace

// The texts of the people's copy looked at (and warned of) since the program's list last changed.
struct TParkedRows::TWarnedCopies {
  std::mutex Lock;
  std::set<size_t> Texts;
};

// The rows the journal holds parked: its "parked" records with no "released" after.
struct TParkedRows::TJournalParked {
  std::mutex Lock;
  bool Read = false;
  std::map<std::pair<std::string, std::string>, TParkedRow> Rows;  // by (kind, key) upper-cased
  // The list that lacked rows when the journal was last read again for it, and when.
  size_t LookedAgainFor = 0;
  std::chrono::steady_clock::time_point LookedAgainAt{};
};

namespace {

void ReadJournalParked(const std::filesystem::path& folder,
                       std::map<std::pair<std::string, std::string>, TParkedRow>& parked) {
  parked.clear();
  for (const TJournalRecord& r : TDeliveryJournal(folder).RecordsSince("", {"parked", "released"})) {
    for (const std::string& key : r.Keys) {
      const auto name = std::make_pair(AsciiUpper(r.Kind), AsciiUpper(key));
      if (r.Record == "released") {
        parked.erase(name);
        continue;
      }
      TParkedRow row;
      row.Time = r.Time;
      row.Kind = r.Kind;
      row.Key = key;
      row.Batch = r.Batch;
      row.Result = r.Result;
      row.Msg = r.Msg;
      parked[name] = row;
    }
  }
}

}  // namespace

TParkedRows::TParkedRows(const std::filesystem::path& journalFolder)
    : FFolder(journalFolder),
      FFile(journalFolder / "VestrelParked.csv"),
      FState(journalFolder / "VestrelParked.state"),
      FWarned(std::make_shared<TWarnedCopies>()),
      FJournalParked(std::make_shared<TJournalParked>()) {}

std::vector<TParkedRow> TParkedRows::LostRows(const std::vector<TParkedRow>& rows, const std::string& kind) const {
  TJournalParked& known = *FJournalParked;
  std::lock_guard guard(known.Lock);
  const auto names = Names(rows);
  const auto lost = [&] {
    std::vector<TParkedRow> missing;
    for (const auto& [name, row] : known.Rows) {
      if ((kind.empty() || SameText(row.Kind, kind)) && !names.count(name)) missing.push_back(row);
    }
    std::sort(missing.begin(), missing.end(),
              [](const TParkedRow& a, const TParkedRow& b) { return ToMillis(a.Time) < ToMillis(b.Time); });
    return missing;
  };
  if (!known.Read) {
    ReadJournalParked(FFolder, known.Rows);
    known.Read = true;
  }
  std::vector<TParkedRow> missing = lost();
  if (missing.empty()) return missing;
  // Another program may have released them since: the journal is read again when the list
  // changed or was written again (a release of lost rows writes it anew), else at most once a
  // minute, so a kind that stays stopped does not read a year of journal at every push, health
  // answer and probe.
  std::error_code ec;
  std::string seen = std::to_string(std::filesystem::last_write_time(FState, ec).time_since_epoch().count());
  for (const auto& [k, key] : names) seen += "\n" + k + "\t" + key;
  const size_t list = std::hash<std::string>{}(seen);
  const auto now = std::chrono::steady_clock::now();
  if (list != known.LookedAgainFor || now - known.LookedAgainAt >= std::chrono::minutes(1)) {
    known.LookedAgainFor = list;
    known.LookedAgainAt = now;
    ReadJournalParked(FFolder, known.Rows);
    missing = lost();
  }
  return missing;
}

void TParkedRows::NoteParked(const TParkedRow& row) const {
  TJournalParked& known = *FJournalParked;
  std::lock_guard guard(known.Lock);
  if (known.Read) known.Rows[{AsciiUpper(row.Kind), AsciiUpper(row.Key)}] = row;
}

void TParkedRows::NoteReleased(const std::vector<TParkedRow>& rows) const {
  TJournalParked& known = *FJournalParked;
  std::lock_guard guard(known.Lock);
  for (const TParkedRow& row : rows) known.Rows.erase({AsciiUpper(row.Kind), AsciiUpper(row.Key)});
}

bool TParkedRows::FirstWarningFor(const std::string& bytes) const {
  std::lock_guard guard(FWarned->Lock);
  return FWarned->Texts.insert(std::hash<std::string>{}(bytes)).second;
}

std::vector<TParkedRow> TParkedRows::ReadAll(bool locked, std::vector<TParkedRow>& lost) const {
  std::vector<size_t> unreadable;
  if (const std::optional<std::string> state = ReadBytes(FState)) {
    std::vector<TParkedRow> rows = ParseList(*state, unreadable);
    if (!unreadable.empty()) {
      throw EJournalError(PathToUtf8(FState) + " line " + std::to_string(unreadable.front()) +
                          " cannot be read; nothing of the list's kinds is sent until the line is mended (the program "
                          "alone writes this file; VestrelParked.csv beside it is the copy to open)");
    }
    // A list that lost rows is no list to write the people's copy from: it may be all that is left.
    lost = LostRows(rows, "");
    if (lost.empty()) CheckView(rows, *state, locked);
    return rows;
  }
  // No list of the program's own yet (a list of an earlier version, or none): the people's list
  // is read, and kept as the program's own from now on.
  const std::optional<std::string> view = ReadBytes(FFile);
  if (!view) {
    lost = LostRows({}, "");
    return {};
  }
  if (FirstWarningFor("adopt:" + *view)) {
    LogWarning(PathToUtf8(FState) + " is missing: the parked rows are read from " + PathToUtf8(FFile) +
               " and kept as the program's list from now on (a program of an earlier version, or the file was "
               "removed; an edit of the copy meanwhile is taken as it stands)");
  }
  std::vector<TParkedRow> rows = ParseList(*view, unreadable);
  if (!unreadable.empty()) {
    throw EJournalError(PathToUtf8(FFile) + " line " + std::to_string(unreadable.front()) +
                        " cannot be read; nothing of the list's kinds is sent until the line is mended or its rows "
                        "are released");
  }
  lost = LostRows(rows, "");
  if (!lost.empty()) return rows;  // kept apart until the list is put back
  const auto lock = locked ? nullptr : TakeLock(FFolder);
  if (!std::filesystem::exists(FState)) WriteFile(FState, Render(rows));
  return rows;
}

namespace {

// Whether the people's copy (file: its bytes, none when it is gone) holds the rows of the
// program's list: saved again by a person with the same rows (other line ends, Excel's time
// format, ...), it is left as it is, since the person may still have it open. seen: the rows read.
bool CopyHolds(const std::optional<std::string>& file, const std::vector<TParkedRow>& rows, size_t& seen) {
  if (!file) return false;
  std::vector<size_t> unreadable;
  const std::vector<TParkedRow> read = ParseList(*file, unreadable);
  seen = read.size();
  return unreadable.empty() && Names(read) == Names(rows);
}

std::optional<std::string> ReadCopy(const std::filesystem::path& file) {
  try {
    return ReadBytes(file);
  } catch (const std::exception&) {
    return "";  // a copy that cannot be read holds nothing
  }
}

}  // namespace

void TParkedRows::CheckView(const std::vector<TParkedRow>& rows, const std::string& state, bool locked) const {
  const std::optional<std::string> copy = ReadCopy(FFile);
  if (copy == state) return;
  // Each text of the copy is looked at once while the list stays as it is: a person's re-save is
  // not parsed again at every read, and a copy Excel holds open is not tried at every read (each
  // try would wait for the system to give up).
  if (!FirstWarningFor((copy ? "+" + *copy : "-") + state)) return;
  size_t seen = 0;
  if (CopyHolds(copy, rows, seen)) return;
  // Rows a person took off the list are not released by that, nor are rows added parked: the
  // program's own list holds, and the people's copy is written again from it. Looked at again
  // under the lock first: a writer may be between its two files.
  std::string why;
  try {
    const auto lock = locked ? nullptr : TakeLock(FFolder);
    if (ReadBytes(FState) != state) return;  // the list changed meanwhile: the next read looks again
    const std::optional<std::string> now = ReadCopy(FFile);
    if (now == state || CopyHolds(now, rows, seen)) return;
    WriteFile(FFile, state);
  } catch (const std::exception& e) {
    why = std::string("; it could not be written again: ") + e.what();
  }
  LogWarning(PathToUtf8(FFile) + " was changed outside the program (" + std::to_string(seen) + " rows read of " +
             std::to_string(rows.size()) + " parked); rows are released only by --release or the status page, so "
             "the parked rows stay as the program's own list (VestrelParked.state) holds them" +
             (why.empty() ? " and the file is written again from it" : why));
}

std::vector<TParkedRow> TParkedRows::Read(const std::string& kind) const {
  std::vector<TParkedRow> lost;
  std::vector<TParkedRow> rows = ReadAll(false, lost);
  if (!kind.empty()) std::erase_if(lost, [&](const TParkedRow& r) { return !SameText(r.Kind, kind); });
  if (!lost.empty()) {
    const TParkedRow& first = lost.front();
    const auto ofKind = std::count_if(lost.begin(), lost.end(), [&](const TParkedRow& r) { return SameText(r.Kind, first.Kind); });
    throw EJournalError(
        PathToUtf8(FState) + " lacks " + std::to_string(ofKind) + " parked rows of " + first.Kind +
        " that the delivery journal holds parked with no release after (the first: " + first.Key + ", parked " +
        FormatDateTime(first.Time) + "); nothing of " + first.Kind +
        " is sent until the file is put back from a backup (or VestrelParked.csv, with VestrelParked.state removed) "
        "or the rows are released with --release");
  }
  if (!kind.empty()) std::erase_if(rows, [&](const TParkedRow& r) { return !SameText(r.Kind, kind); });
  return rows;
}

void TParkedRows::Write(const std::vector<TParkedRow>& rows) {
  const std::string bytes = Render(rows);
  WriteFile(FState, bytes);
  {
    TWarnedCopies& warned = *FWarned;
    std::lock_guard guard(warned.Lock);
    warned.Texts.clear();
  }
  if (!LostRows(rows, "").empty()) return;  // the copy may hold what the list lost
  try {
    WriteFile(FFile, bytes);
  } catch (const std::exception& e) {
    // The program's own list is written; the people's copy is written again at the next read.
    LogWarning(std::string("the parked rows' copy for people is not up to date: ") + e.what());
  }
}

void TParkedRows::Park(const TParkedRow& row) {
  const auto lock = TakeLock(FFolder);
  std::vector<TParkedRow> lost;
  std::vector<TParkedRow> rows = ReadAll(true, lost);
  std::erase_if(rows, [&](const TParkedRow& r) { return r.Kind == row.Kind && SameText(r.Key, row.Key); });
  rows.push_back(row);
  Write(rows);
  NoteParked(row);
}

std::vector<TParkedRow> TParkedRows::Release(const std::string& kind,
                                             const std::function<bool(const std::string& rowKey)>& names) {
  const auto lock = TakeLock(FFolder);
  std::vector<TParkedRow> lost, released;
  std::vector<TParkedRow> rows = ReadAll(true, lost);
  std::erase_if(lost, [&](const TParkedRow& r) { return !SameText(r.Kind, kind); });
  std::erase_if(rows, [&](const TParkedRow& r) {
    if (!SameText(r.Kind, kind) || !names(r.Key)) return false;
    released.push_back(r);
    return true;
  });
  // Rows the list lost are released by name too: that is how plant IT let them go again.
  for (const TParkedRow& r : lost) {
    if (names(r.Key)) released.push_back(r);
  }
  if (released.empty()) return released;
  Write(rows);  // throws when not written: nothing is released then
  NoteReleased(released);
  return released;
}

}  // namespace vestrel
