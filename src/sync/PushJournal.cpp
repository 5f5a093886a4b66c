/*
 * Builds the delivery journal's records for a push and for parked rows. JournalAttempt makes a new
 * batch id and returns it; JournalOutcome writes the id found in the push's outcome, which ties
 * the two records together. A failed append reaches the caller for an attempt, but is only logged
 * for an outcome or a parked row.
 */
#include "sync/PushJournal.h"

#include "log/Logger.h"
#include "sync/RowKeys.h"

namespace vestrel {

std::string JournalAttempt(const TDeliveryJournal& journal, const TDateTime& now, const std::string& kind,
                           const std::vector<std::vector<TField>>& keys, size_t payloadBytes) {
  TJournalRecord attempt;
  attempt.Time = now;
  attempt.Record = "attempt";
  attempt.Kind = kind;
  attempt.Batch = NewBatchId(attempt.Time);
  for (const std::vector<TField>& key : keys) attempt.Keys.push_back(RowKey(key));
  attempt.PayloadBytes = static_cast<long long>(payloadBytes);
  // An exception here leaves before the return, so a caller holds a batch id only when the append
  // did not throw.
  journal.Append(attempt);
  return attempt.Batch;
}

void JournalOutcome(const TDeliveryJournal& journal, const TDateTime& now, const std::string& kind,
                    const TPushOutcome& out, std::chrono::milliseconds took) {
  // With no batch id the record could not be tied to an attempt, so none is written.
  if (out.Batch.empty()) return;
  TJournalRecord outcome;
  outcome.Time = now;
  outcome.Record = "outcome";
  outcome.Kind = kind;
  outcome.Batch = out.Batch;
  outcome.Result = out.Result;
  outcome.Msg = out.Msg;
  outcome.HttpStatus = out.HttpStatus;
  // A refusal leaves this field empty and shows in Result and Msg instead; a Transport failure,
  // for example, stores its Reason.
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

void JournalParked(const TDeliveryJournal& journal, const TParkedRow& row) {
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

}  // namespace vestrel
