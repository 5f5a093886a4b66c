/*
 * Writes a batch's records to the delivery journal and reads them back, tied together by the batch
 * id: an attempt, then an outcome, and a "marked" record when a failed mark goes through later.
 * Errors in writing the attempt or the late mark reach the caller, while those for an outcome or a
 * parked row are only logged. The two readers reduce the records to batches still owed a mark and
 * batches still without an outcome.
 */
#include "push/PushJournal.h"

#include <algorithm>
#include <map>
#include <set>

#include "log/Logger.h"
#include "os/ThreadId.h"
#include "push/RowKeys.h"

namespace vestrel {

std::string JournalAttempt(TDeliveryJournal& journal, const TDateTime& now, const std::string& kind,
                           const std::vector<std::vector<TField>>& keys, size_t payloadBytes) {
  TJournalRecord attempt;
  attempt.Time = now;
  attempt.Record = "attempt";
  attempt.Kind = kind;
  attempt.Batch = NewBatchId(attempt.Time);
  for (const std::vector<TField>& key : keys) attempt.Keys.push_back(RowKey(key));
  attempt.PayloadBytes = static_cast<long long>(payloadBytes);
  // If this throws, no batch id is returned, so the caller has none to send under.
  journal.Append(attempt);
  return attempt.Batch;
}

void JournalOutcome(TDeliveryJournal& journal, const TDateTime& now, const std::string& kind,
                    const TPushOutcome& out, std::chrono::milliseconds took) {
  // Without a batch id there is no attempt for the outcome to close.
  if (out.Batch.empty()) return;
  TJournalRecord outcome;
  outcome.Time = now;
  outcome.Record = "outcome";
  outcome.Kind = kind;
  outcome.Batch = out.Batch;
  outcome.Result = out.Result;
  outcome.Msg = out.Msg;
  outcome.HttpStatus = out.HttpStatus;
  // A refusal is told by Result and Msg, so Failure stays empty. Otherwise it takes Reason, and
  // UnmarkedInJournal looks for kMarkFailedReason at its very beginning: a text put in front of it
  // would lose the pending mark after a restart.
  outcome.Failure = out.Failure == TPushFailure::Refused ? "" : out.Reason;
  outcome.Marked = out.Marked;
  outcome.Milliseconds = took.count();
  try {
    journal.Append(outcome);
  } catch (const std::exception& e) {
    LogWarning(kind + ": the outcome of batch " + outcome.Batch + " could not be written to the delivery journal: " +
               e.what());
  }
}

void JournalParked(TDeliveryJournal& journal, const TParkedRow& row) {
  TJournalRecord parked;
  parked.Time = row.Time;
  parked.Record = "parked";
  parked.Kind = row.Kind;
  parked.Batch = row.Batch;
  parked.Keys = {row.Key};
  parked.Result = row.Result;
  parked.Msg = row.Msg;
  try {
    journal.Append(parked);
  } catch (const std::exception& e) {
    LogWarning(row.Kind + ": the parking of row " + row.Key + " could not be written to the delivery journal: " +
               e.what());
  }
}

void JournalMarkedLater(TDeliveryJournal& journal, const TDateTime& now, const std::string& kind,
                        const std::string& batch, long long marked) {
  TJournalRecord record;
  record.Time = now;
  record.Record = "marked";
  record.Kind = kind;
  record.Batch = batch;
  record.Marked = marked;
  // Not caught here, because without this record UnmarkedInJournal would give the batch as pending
  // again.
  journal.Append(record);
}

namespace {

// A row's key as the journal names it, back as the fields the mark binds: each part as text, which
// both the plant's server and the stand-in compare with a number column by the column's type.
std::vector<TField> KeyFieldsOf(const std::string& rowKey) {
  std::vector<TField> key;
  size_t at = 0;
  while (true) {
    // "12/3" gives the parts "12" and "3", "12/" gives "12" and a NULL, and a key with no slash
    // gives one part. The end is tested after the part is stored, so the last one is kept.
    const size_t slash = rowKey.find('/', at);
    TField field;
    field.Kind = TFieldKind::String;
    field.Text = rowKey.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    field.IsNull = field.Text.empty();  // a NULL key column reads as an empty part
    key.push_back(std::move(field));
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
  return key;
}

}  // namespace

std::vector<TPendingMark> UnmarkedInJournal(const TDeliveryJournal& journal, const std::string& kind,
                                           const std::string& from) {
  std::map<std::string, std::vector<std::string>> sent;  // batch: the keys its attempt named
  std::vector<std::string> pending;                       // batches, oldest first
  std::set<std::string> marked;                           // in whatever order the records came
  for (const TJournalRecord& r : journal.RecordsSince(from, {"attempt", "outcome", "marked"})) {
    if (r.Kind != kind) continue;
    if (r.Record == "attempt") {
      sent[r.Batch] = r.Keys;
    } else if (r.Record == "outcome") {
      // Result 0 means the platform took the rows. The reason is compared as a prefix, so details
      // may follow it.
      if (r.Result == 0 && r.Failure.rfind(kMarkFailedReason, 0) == 0) pending.push_back(r.Batch);
    } else {
      marked.insert(r.Batch);
    }
  }
  std::vector<TPendingMark> marks;
  for (const std::string& batch : pending) {
    if (marked.count(batch)) continue;
    const auto it = sent.find(batch);
    // An attempt from before the day from is not read, so its outcome just after midnight can
    // stand here alone. Without the attempt's keys there is nothing to find the rows by.
    if (it == sent.end() || it->second.empty()) continue;
    TPendingMark mark;
    mark.Batch = batch;
    for (const std::string& key : it->second) mark.Keys.push_back(KeyFieldsOf(key));
    marks.push_back(std::move(mark));
  }
  return marks;
}

// Collects every attempt in the range, then removes those whose batch id appears in an outcome or
// "marked" record. The removal waits until all records are read, as a closing record may come
// before its attempt.
std::vector<TOpenBatch> OpenBatchesInJournal(const TDeliveryJournal& journal, const std::string& from) {
  std::vector<TOpenBatch> open;
  std::set<std::string> closed;  // whatever the order of the records (a clock set back)
  for (const TJournalRecord& r : journal.RecordsSince(from, {"attempt", "outcome", "marked"})) {
    if (r.Record == "attempt") {
      open.push_back({r.Time, r.Kind, r.Batch, r.Keys.size()});
    } else {
      closed.insert(r.Batch);
    }
  }
  // This process's own batches are in flight, not left open (the id names the process).
  const std::string own = std::to_string(CurrentProcessId());
  // For "20240131-080000-4120-7" the text between the second and third hyphen is "4120". It is
  // compared whole, so process 412 does not claim it.
  const auto ofThisProcess = [&own](const std::string& batch) {  // "YYYYMMDD-HHMMSS-process-n"
    const size_t first = batch.find('-'), second = batch.find('-', first + 1), third = batch.find('-', second + 1);
    return third != std::string::npos && batch.compare(second + 1, third - second - 1, own) == 0;
  };
  std::erase_if(open, [&](const TOpenBatch& b) { return closed.count(b.Batch) || ofThisProcess(b.Batch); });
  return open;
}

}  // namespace vestrel
