// What a push writes to the delivery journal: the attempt of a batch before it goes out, its
// outcome after, and each row parked. Auditors read these to learn what was reported, when.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "dbutil/OdbcQuery.h"
#include "log/DeliveryJournal.h"
#include "log/ParkedRows.h"
#include "push/PendingMarks.h"
#include "push/PushOutcome.h"

namespace vestrel {

// A journaled batch with no outcome when the program started: it was in flight when the program
// before was stopped (a kill, a power cut), so the platform may have taken its rows unmarked.
struct TOpenBatch {
  TDateTime Time;
  std::string Kind;
  std::string Batch;
  size_t Rows = 0;
};

// Writes the attempt of a batch of the kind at now: a new batch id, the keys of its rows as the
// plant knows them and the payload's size. Returns the batch id. Throws EJournalError.
std::string JournalAttempt(TDeliveryJournal& journal, const TDateTime& now, const std::string& kind,
                           const std::vector<std::vector<TField>>& keys, size_t payloadBytes);

// Writes the outcome of the batch out.Batch at now (nothing when it is ""): the platform's Result
// and Msg, the HTTP status or why no answer was read, the rows marked and took. A failure to write
// it changes nothing of the push (its rows are sent and marked as they are); it is logged, and
// health shows it.
void JournalOutcome(TDeliveryJournal& journal, const TDateTime& now, const std::string& kind,
                    const TPushOutcome& out, std::chrono::milliseconds took);

// Writes that the row was parked, with the platform's answer. A failure to write it is logged; the
// parked list holds the row either way.
void JournalParked(TDeliveryJournal& journal, const TParkedRow& row);

// Writes that the rows of batch, taken by the platform earlier and not marked then, are marked
// now (marked: the rows the mark changed). Throws EJournalError.
void JournalMarkedLater(TDeliveryJournal& journal, const TDateTime& now, const std::string& kind,
                        const std::string& batch, long long marked);

// The batches of the kind the journal holds since day from ("YYYY-MM-DD") that the platform took
// and whose mark failed, with no "marked" record after: their rows as the attempt named them.
std::vector<TPendingMark> UnmarkedInJournal(const TDeliveryJournal& journal, const std::string& kind,
                                           const std::string& from);

// The attempts since day from with no outcome and no "marked" record after them (the program
// that sent them stopped before the answer came), oldest first.
std::vector<TOpenBatch> OpenBatchesInJournal(const TDeliveryJournal& journal, const std::string& from);

}  // namespace vestrel
