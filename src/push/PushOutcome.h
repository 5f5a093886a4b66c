// What one push did, in the terms the caller, --drain, the journal, health and the metrics read.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vestrel {

// Why a push ended without its rows marked.
enum class TPushFailure {
  None,       // all went well, or nothing was due
  Gate,       // the platform is taken as unreachable
  Database,   // the plant database could not be reached, or the turn could not be taken there
  Turn,       // another push of the kind kept its turn longer than the wait; nothing was sent
  Selection,  // the selection failed
  Transport,  // the request failed, or the program is stopping
  Answer,     // the answer was no JSON object, or its Result or Msg could not be read
  Refused,    // the platform answered with a Result other than 0
  Mark,       // the platform took the rows but the mark failed
  Journal,    // the attempt could not be written to the delivery journal; nothing was sent
  Quarantine, // the kind's parked rows are at their bound, or their list cannot be read or written
  Parking,    // sent in parts: the rows taken are marked, but rows refused on their own could not be parked
  Busy,       // the platform asked to wait (HTTP 429 or 503 with Retry-After); nothing was taken
};

// "gate", "database", "turn", "selection", "transport", "answer", "refused", "mark", "journal",
// "quarantine", "parking", "busy" ("" for None).
const char* FailureName(TPushFailure failure);

// What one push did: the answer the platform session's push returns to the controller, and what
// --drain prints and the health answer and the metrics count.
struct TPushOutcome {
  size_t Sent = 0;         // rows sent to the platform
  size_t Posted = 0;       // rows in every request made (a batch sent in parts posts rows again)
  size_t Parked = 0;       // of them, rows the platform refused on their own, parked by this push
  std::string Batch;       // the attempt's id in the delivery journal ("" when none was written)
  int HttpStatus = 0;      // the answer's status (0: none came)
  std::optional<int> Result;  // the platform's Result and Msg, when an answer was read
  std::string Msg;
  long long Marked = -1;   // rows the report mark changed (-1: no mark ran or it failed)
  std::string Answer;      // the answer object as compact JSON ("" when none was read)
  TPushFailure Failure = TPushFailure::None;
  std::string Reason;      // why, in words ("" when all went well)
  std::string FirstRow;    // the key of the batch's first row (RowKey)
  // How long the platform asked to wait before the next batch (Busy), at most kMaxRetryAfter.
  std::optional<std::chrono::seconds> RetryAfter;
  bool NothingDue() const { return Sent == 0 && Failure == TPushFailure::None; }
  bool Refused() const { return Failure == TPushFailure::Refused; }
  bool Accepted() const { return Result && *Result == 0; }  // the platform answered Result 0
  bool TurnBusy() const { return Failure == TPushFailure::Turn; }
  // The platform took the rows sent, every one of them (nothing parked or left unmarked).
  bool EndedWell() const { return Accepted() && Reason.empty(); }
  // The platform refused the rows themselves; a lost login is the token's refusal, not the rows'.
  bool RowsRefused() const;
  // Every row sent has left the selection: marked, or parked as refused on its own.
  bool AllMarked() const { return Marked >= static_cast<long long>(Sent - Parked); }
  // The platform asked the pushes to wait (HTTP 429 or 503 with Retry-After).
  bool AsksToWait() const { return Failure == TPushFailure::Busy && RetryAfter.has_value(); }
  // The plant database could not be reached or read: a fact about the database, not the kind.
  bool DatabaseFailed() const { return Failure == TPushFailure::Database || Failure == TPushFailure::Selection; }
  // The push failed for a reason of this program's or the plant's, not the platform's: the kind
  // cannot report until a push of it ends well.
  bool FailedHere() const;
  // Ends the push early for the given reason.
  void EndBecause(TPushFailure failure, std::string reason) {
    Failure = failure;
    Reason = std::move(reason);
  }
};

// The platform's answer object as the caller hears it when the push could not finish what the
// platform's answer began: its Msg extended by note, then the counts added as members; the answer
// as it is when it is no JSON object.
std::string AnswerWithNote(const std::string& answer, const std::string& note,
                           const std::vector<std::pair<std::string, long long>>& counts);

// Whether the platform's Msg says the login is gone (the token was refused, not the rows).
bool LoginLost(const std::string& msg);

}  // namespace vestrel
