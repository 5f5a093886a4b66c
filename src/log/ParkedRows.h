// Rows of a push kind the platform refused on their own, parked so that the rest of their kind's
// queue moves. They stay unreported and out of their kind's selection until an operator releases
// them. The list is the program's own file beside the journal's day files ("VestrelParked.state"),
// with a copy for people to open ("VestrelParked.csv"): both UTF-8 CSV with a byte-order mark and
// CRLF, replaced as a whole under the journal's lock, so the service and an operator's command
// beside it (--release) see one list. A person's edit of the copy releases and parks nothing:
// the copy is written again from the program's list, with a WARNING; saved again unchanged (other
// line ends, encodings, Excel's time format) it is left as it is. Only a list of an earlier version
// without the program's own file is read from the copy. The journal holds every row parked and
// every release: a list that lacks rows the journal still holds parked (emptied, deleted, an old
// backup put back) stops their kind until it is restored or the rows are released, and the
// people's copy is then left as it is.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "os/DateTime.h"

namespace vestrel {

// At most this many rows of one kind are parked: each one is a term of the kind's selection, and
// more refused rows than this mean something other than a bad row (the kind stops instead).
inline constexpr size_t kParkedBound = 200;

struct TParkedRow {
  TDateTime Time;      // when it was parked
  std::string Kind;    // "SynProductionInfo", ...
  std::string Key;     // as the journal names it (RowKey)
  std::string Fields;  // the key columns as the push read them, in the push's own writing
  std::string Batch;   // the journaled attempt that sent it alone and was refused
  std::optional<int> Result;  // the platform's Result and Msg for it
  std::string Msg;
};

class TParkedRows {
 public:
  // The list in the journal's folder. The program keeps one (in its state), so that a person's
  // edit of the copy is warned of once, not at every read.
  explicit TParkedRows(const std::filesystem::path& journalFolder);

  // The parked rows (of the kind, when one is given), oldest first. Throws EJournalError when
  // the list is there but cannot be read, holds a line that is no row (naming its file and
  // line), or lacks rows of the kind the journal holds parked with no release after: a kind must
  // not send what its list may hold.
  std::vector<TParkedRow> Read(const std::string& kind = "") const;

  // Adds the row (replacing one of the same kind and key). Throws EJournalError when the list
  // cannot be written; it is then as it was.
  void Park(const TParkedRow& row);

  // Takes the kind's rows whose keys names says yes to off the list and returns them, with the
  // rows the journal holds parked that the list lost (their key columns unknown). Throws
  // EJournalError as Park does.
  std::vector<TParkedRow> Release(const std::string& kind,
                                  const std::function<bool(const std::string& rowKey)>& names);

  const std::filesystem::path& File() const { return FFile; }
  const std::filesystem::path& StateFile() const { return FState; }

 private:
  // locked: the caller holds the journal's lock. lost gets the rows of every kind the journal
  // holds parked that the list lacks (LostRows).
  std::vector<TParkedRow> ReadAll(bool locked, std::vector<TParkedRow>& lost) const;
  // Writes the people's copy again when it no longer holds the rows of the program's list.
  void CheckView(const std::vector<TParkedRow>& rows, const std::string& state, bool locked) const;
  void Write(const std::vector<TParkedRow>& rows);
  // Whether this text of the copy is warned of for the first time since the list last changed.
  bool FirstWarningFor(const std::string& bytes) const;
  // The rows the journal holds parked (no release after) that rows lacks, of the kind when one is
  // given. The journal is read at the first call, and again when a list lacks rows (another
  // program may have released them).
  std::vector<TParkedRow> LostRows(const std::vector<TParkedRow>& rows, const std::string& kind) const;
  // Notes rows parked or released by this program.
  void NoteParked(const TParkedRow& row) const;
  void NoteReleased(const std::vector<TParkedRow>& rows) const;

  struct TWarnedCopies;
  struct TJournalParked;

  std::filesystem::path FFolder;
  std::filesystem::path FFile;
  std::filesystem::path FState;
  std::shared_ptr<TWarnedCopies> FWarned;  // shared by copies of this object
  std::shared_ptr<TJournalParked> FJournalParked;
};

}  // namespace vestrel
