// The delivery journal: a record of every push attempt, written before its request goes out, and
// one of its outcome once the platform answered (or the request failed). One CSV file a day in
// "journal" beside the program ("VestrelJournal-YYYY-MM-DD.csv", UTF-8 with a byte-order mark and
// CRLF lines, so Excel opens it with its Chinese intact), appended a whole line at a time under a
// lock every process of the folder respects (a drain beside the service), so a kill or a full disk
// can cut only the last line short and never touches an earlier one.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "os/DateTime.h"
#include "os/FileLock.h"

namespace vestrel {

// A journal record that could not be written (the folder cannot be made, the disk is full, ...).
class EJournalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One line of the journal. An "attempt" fills the first block, an "outcome" names the same batch
// and fills the second. The acts of the quarantine and of an operator are records of their own:
// "parked" (a row refused on its own: its key, the attempt's batch, the platform's Result and
// Msg), "released" (the keys, and who released them in Msg), "resend" (who set the flags back
// on which dates in Msg, the rows changed in Marked; written before its commit, with a batch id
// whose "outcome" says whether the database committed it) and "marked" (the rows of a batch the
// platform took but whose mark failed then, marked by a later push: the batch, the rows changed).
struct TJournalRecord {
  TDateTime Time;
  std::string Record;  // "attempt", "outcome", "parked", "released", "resend", "marked"
  std::string Kind;    // "SynProductionInfo", "SynCheckData", "SynProductionData"
  std::string Batch;   // the attempt's id, shared by its outcome
  // attempt
  std::vector<std::string> Keys;  // one per row sent: "FID/PNO" for a pot, else the row's key
  long long PayloadBytes = 0;
  // outcome
  std::optional<int> Result;  // the platform's Result, when an answer was read
  std::string Msg;            // its Msg
  int HttpStatus = 0;         // 0: no answer came
  std::string Failure;        // why no answer was read or no row marked ("" when all went well)
  long long Marked = -1;      // rows marked (-1: no mark ran)
  long long Milliseconds = 0; // from the attempt to the outcome
};

// One attempt as a reader sees it: the attempt's record and, when one was written, its outcome;
// or one record of another kind ("parked", ...), which has none but a "resend" (its commit).
struct TJournalEntry {
  TJournalRecord Attempt;
  // None recorded: the program ended before the answer came, or the outcome could not be written.
  std::optional<TJournalRecord> Outcome;
};

// What a reader asks for; empty fields ask nothing.
struct TJournalQuery {
  std::string Kind;
  // A key as the plant knows the row: it stands in the record's keys (case ignored, as in GUIDs).
  std::string Key;
  std::string From;  // "YYYY-MM-DD", both included
  std::string To;
  size_t Limit = 100;  // the newest entries first
  // Whether Key names a row of the kind the record knows as rowKey; none: the same key, case
  // ignored. The pushes' key format gives its own (RowsNamedBy).
  std::function<bool(const std::string& kind, const std::string& rowKey)> Names = nullptr;
};

// Takes the lock every writer of the journal's folder holds while it writes there (the journal's
// lines, the parked rows' list), waiting at most 5 s. Throws EJournalError when it is not had.
std::unique_ptr<TFileLock> TakeJournalLock(const std::filesystem::path& folder);

class TDeliveryJournal {
 public:
  // The journal in folder (made when the first record is written).
  explicit TDeliveryJournal(std::filesystem::path folder);

  // Appends the record to its day's file (or the day's next file, when another program holds it
  // open). Throws EJournalError when it could not be written whole.
  void Append(const TJournalRecord& record);

  // Why the last record could not be written ("" when it was, or none was tried).
  std::string Failure() const;

  // The entries that match, newest first, at most query.Limit. Lines cut short are passed over;
  // an outcome written on the day after query.To is found too.
  std::vector<TJournalEntry> Find(const TJournalQuery& query) const;

  // Every whole record of the given record types written on day from ("YYYY-MM-DD") or later, in
  // the order of the days and of their lines. For the program's own look back at its start; lines
  // cut short and files that cannot be read are passed over.
  std::vector<TJournalRecord> RecordsSince(const std::string& from, const std::vector<std::string>& records) const;

  // Removes the day files older than days before today, but never one of the newest days days
  // that hold records (a clock set ahead must not empty the journal), and nothing at all when
  // today is before the newest day held (a clock set back: held says so). Returns how many went.
  int RemoveOlderThan(int days, const TDateTime& today, std::string* held = nullptr);

  const std::filesystem::path& Folder() const { return FFolder; }

 private:
  // Records why, then throws it.
  [[noreturn]] void Fail(const std::string& why);

  std::filesystem::path FFolder;
  mutable std::mutex FStateLock;
  mutable std::string FFailure;
};

// A new batch id: the time, this process and a number of its own ("20261216-153501-4242-7").
std::string NewBatchId(const TDateTime& now);

// The day's file in folder ("VestrelJournal-YYYY-MM-DD.csv").
std::filesystem::path JournalDayFile(const std::filesystem::path& folder, const TDateTime& day);

// What a day's file begins with: the byte-order mark and the header line.
std::string JournalFileStart();

// The record as one CSV line (CRLF ended; its last field "1" tells a whole line), and back;
// nullopt for a line that is cut short or no record (the header).
std::string JournalLine(const TJournalRecord& record);
std::optional<TJournalRecord> ParseJournalLine(const std::string& line);

// A record from the fields of one line, in the order of the journal's columns (more may follow);
// nullopt when they are no whole record.
std::optional<TJournalRecord> ParseJournalFields(const std::vector<std::string>& fields);

}  // namespace vestrel
