#include "log/ParkedRows.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>

#include "log/CsvText.h"
#include "log/DeliveryJournal.h"
#include "os/AsciiText.h"
#include "os/ExePath.h"
#include "os/FileIo.h"
#include "os/FileLock.h"
#include "os/ReadFile.h"

namespace vestrel {

namespace {

constexpr char kBom[] = "\xEF\xBB\xBF";
constexpr char kHeader[] = "time,kind,key,result,msg,batch,fields,end\r\n";
constexpr size_t kColumns = 8;
constexpr char kEnd[] = "1";

std::string Line(const TParkedRow& r) {
  const std::string fields[kColumns] = {CsvField(FormatDateTime(r.Time)), CsvField(r.Kind),   CsvField(r.Key),
                                        r.Result ? std::to_string(*r.Result) : "",
                                        CsvField(r.Msg),                     CsvField(r.Batch), CsvField(r.Fields),
                                        kEnd};
  return CsvLine(fields);
}

std::optional<TParkedRow> Parse(const std::string& line) {
  const auto f = SplitCsvLine(line);
  if (!f || f->size() != kColumns || f->back() != kEnd) return std::nullopt;
  const auto time = ParseDateTime((*f)[0]);
  if (!time) return std::nullopt;
  TParkedRow r;
  r.Time = *time;
  r.Kind = (*f)[1];
  r.Key = CsvUnguarded((*f)[2]);
  if (!(*f)[3].empty()) r.Result = std::atoi((*f)[3].c_str());
  r.Msg = CsvUnguarded((*f)[4]);
  r.Batch = CsvUnguarded((*f)[5]);
  r.Fields = CsvUnguarded((*f)[6]);
  return r;
}

// Holds the journal's lock while the list changes, so two writers never lose each other's rows.
std::unique_ptr<TFileLock> TakeLock(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return TakeJournalLock(folder);
}

void Write(const std::filesystem::path& file, const std::vector<TParkedRow>& rows) {
  std::string bytes = std::string(kBom) + kHeader;
  for (const TParkedRow& row : rows) bytes += Line(row);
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

}  // namespace

bool KeyNamesRow(const std::string& kind, const std::string& rowKey, const std::string& asked) {
  const std::string row = AsciiUpper(rowKey), key = AsciiUpper(asked);
  if (row == key) return true;
  return kind == "SynProductionInfo" && key.find('/') == std::string::npos && row.size() > key.size() &&
         row.compare(0, key.size(), key) == 0 && row[key.size()] == '/';
}

TParkedRows::TParkedRows(const std::filesystem::path& journalFolder)
    : FFolder(journalFolder), FFile(journalFolder / "VestrelParked.csv") {}

std::vector<TParkedRow> TParkedRows::Read(const std::string& kind) const {
  std::vector<TParkedRow> rows;
  std::error_code ec;
  if (!std::filesystem::exists(FFile, ec)) return rows;
  std::unique_ptr<TReadFile> in = TReadFile::Open(FFile);
  if (!in) throw EJournalError(PathToUtf8(FFile) + " cannot be read");
  std::string bytes;
  char buffer[1 << 14];
  for (long long n; (n = in->Read(buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<size_t>(n));
  size_t at = bytes.rfind(kBom, 0) == 0 ? 3 : 0;
  for (size_t end; (end = bytes.find("\r\n", at)) != std::string::npos; at = end + 2) {
    std::optional<TParkedRow> row = Parse(bytes.substr(at, end - at));
    if (row && (kind.empty() || SameText(row->Kind, kind))) rows.push_back(std::move(*row));
  }
  return rows;
}

void TParkedRows::Park(const TParkedRow& row) const {
  const auto lock = TakeLock(FFolder);
  std::vector<TParkedRow> rows = Read();
  std::erase_if(rows, [&](const TParkedRow& r) { return r.Kind == row.Kind && SameText(r.Key, row.Key); });
  rows.push_back(row);
  Write(FFile, rows);
}

std::vector<TParkedRow> TParkedRows::Release(const std::string& kind, const std::string& key) const {
  const auto lock = TakeLock(FFolder);
  std::vector<TParkedRow> rows = Read(), released;
  std::erase_if(rows, [&](const TParkedRow& r) {
    if (!SameText(r.Kind, kind) || (key != "all" && !KeyNamesRow(r.Kind, r.Key, key))) return false;
    released.push_back(r);
    return true;
  });
  if (!released.empty()) Write(FFile, rows);
  return released;
}

}  // namespace vestrel
