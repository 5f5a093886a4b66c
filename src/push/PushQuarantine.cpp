#include "push/PushQuarantine.h"

#include <algorithm>
#include <optional>

#include "config/ConfigFile.h"
#include "dbutil/StatementText.h"
#include "json/JsonText.h"
#include "log/Logger.h"
#include "os/Clock.h"
#include "push/PushJournal.h"

namespace vestrel {

size_t PartsBeforeATake(size_t n) {
  size_t depth = 0;
  while ((size_t{1} << depth) < n) ++depth;
  return depth + 4;
}

// A row the platform refused on its own: where it stands in the batch, the answer, and how many
// parts had been sent when it was refused.
struct TPushQuarantine::TRefusedAlone {
  size_t Row = 0;
  TPushOutcome Answer;
  size_t At = 0;
};

std::string TPushQuarantine::BoundReason() const {
  return std::to_string(kParkedBound) + " rows of " + FKind.Operation +
         " are parked, the most there may be; nothing more is sent until rows are released (--release " +
         FKind.Operation + " KEY|all)";
}

TPushQuarantine::TPushQuarantine(const TPushKind& kind, TDeliveryJournal& journal, TParkedRows& parked,
                                 const TRefusals& refusals, const TClock& clock)
    : FKind(kind), FJournal(journal), FParked(parked), FRefusals(refusals), FClock(clock) {}

bool TPushQuarantine::LeaveOutParked(bool on, std::vector<TParkedRow>& parked, std::string& why) {
  parked.clear();
  if (!on) return true;
  FOn = true;
  parked = FParked.Read(FKind.Operation);
  FParkedBefore = parked.size();
  if (parked.size() >= kParkedBound) {
    why = BoundReason();
    return false;
  }
  return true;
}

bool TPushQuarantine::Stuck(const std::string& firstRow) const {
  const TRefusalRecord record = FRefusals.Of(FKind.Operation);
  return FOn && record.FirstRow == firstRow && record.InARow >= kStuckAfter &&
         (record.InARow - kStuckAfter) % (kStuckAfter + 1) == 0;
}

// Parks a row the platform refused on its own, with its answer, in the parked list and the
// journal. False, with the reason, when the kind's parked rows are at their bound. Throws
// EJournalError when the list cannot be written.
bool TPushQuarantine::Park(const std::vector<TField>& key, const TPushOutcome& part, TPushOutcome& out,
                           std::string& why) {
  if (FParkedBefore + out.Parked >= kParkedBound) {
    why = BoundReason();
    return false;
  }
  TParkedRow row;
  row.Time = FClock.Now();
  row.Kind = FKind.Operation;
  row.Key = RowKey(key);
  row.Fields = ParkedFields(key);
  row.Batch = part.Batch;
  row.Result = part.Result;
  row.Msg = part.Msg;
  FParked.Park(row);
  ++out.Parked;
  LogWarning(FKind.Operation + ": row " + row.Key + " was refused on its own and is parked until released: " + row.Msg);
  JournalParked(FJournal, row);
  return true;
}

// Ends a push that sent a batch in parts with rows refused on their own left unparked (the
// bound reached, or the list not written): the rows taken are marked, the others are sent again
// by the next push, and the caller hears both in the platform's answer to the rows it took.
void TPushQuarantine::SayNotParked(size_t notParked, const std::string& why, TPushOutcome& out) const {
  out.EndBecause(TPushFailure::Parking,
                 std::to_string(std::max(0LL, out.Marked)) + " rows taken and marked, but " +
                     std::to_string(notParked) +
                     " rows the platform refused on their own could not be parked and are sent again with the next "
                     "push: " + why);
  LogError(FKind.Operation + ": " + out.Reason);
  out.Answer = AnswerWithNote(out.Answer,
                              "；另有" + std::to_string(notParked) + "条记录被平台拒收且无法暂停，下次仍会发送（见日志）",
                              {{"Marked", std::max(0LL, out.Marked)}, {"NotParked", static_cast<long long>(notParked)}});
}

// Parks the rows refused on their own before the platform's last take (a refusal after it may
// be the platform's own: it is sent again), while the bound allows. False when the push ended
// with rows left unparked.
bool TPushQuarantine::ParkRows(const std::vector<std::vector<TField>>& keys, const std::vector<TRefusedAlone>& refused,
                               size_t lastTake, TPushOutcome& out) {
  std::vector<const TRefusedAlone*> park;
  for (const TRefusedAlone& r : refused) {
    if (r.At < lastTake) park.push_back(&r);
  }
  for (size_t i = 0; i < park.size(); ++i) {
    std::string why;
    try {
      if (Park(keys[park[i]->Row], park[i]->Answer, out, why)) continue;
    } catch (const std::exception& e) {
      why = e.what();  // the list not written, or a row that could not be kept in it
    }
    SayNotParked(park.size() - i, why, out);
    return false;
  }
  return true;
}

void TPushQuarantine::SendInParts(const std::vector<std::vector<TField>>& keys, TPushOutcome& out,
                                  const TSendPart& sendPart) {
  LogWarning(FKind.Operation + ": the platform refused the batch beginning with row " + out.FirstRow + " " +
             std::to_string(kStuckAfter) + " times in a row; sending it in parts to find the rows it refuses");
  std::vector<std::pair<size_t, size_t>> parts{{0, keys.size()}};  // a stack: the first part on top
  std::vector<TRefusedAlone> refused;
  std::string lastTaken;
  size_t sent = 0, lastTake = 0;  // parts sent, and how many when the platform last took one
  const size_t patience = PartsBeforeATake(keys.size());
  out.Sent = keys.size();
  out.Marked = 0;
  while (!parts.empty() && sent - lastTake < patience) {
    const auto [begin, end] = parts.back();
    parts.pop_back();
    TPushOutcome result;
    ++sent;
    try {
      sendPart(begin, end, result);
    } catch (const std::exception&) {
      out.HttpStatus = result.HttpStatus;
      throw;
    }
    out.HttpStatus = result.HttpStatus;
    out.Answer = result.Answer;
    out.Msg = result.Msg;
    const bool refusedPart = result.RowsRefused();
    if (result.Failure == TPushFailure::None) {
      lastTake = sent;
      lastTaken = result.Answer;
      out.Marked += std::max(0LL, result.Marked);
    } else if (refusedPart && end - begin > 1) {
      const size_t middle = begin + (end - begin) / 2;
      parts.emplace_back(middle, end);
      parts.emplace_back(begin, middle);
    } else if (refusedPart) {
      refused.push_back({begin, result, sent});
    } else {
      EndOnFailure(keys, refused, lastTake, lastTaken, result, out);
      return;
    }
  }
  EndSentInParts(keys, refused, sent, lastTake, lastTaken, out);
}

void TPushQuarantine::EndOnFailure(const std::vector<std::vector<TField>>& keys,
                                   const std::vector<TRefusedAlone>& refused, size_t lastTake,
                                   const std::string& lastTaken, const TPushOutcome& result, TPushOutcome& out) {
  if (lastTake > 0) {
    out.Answer = lastTaken;
    if (!ParkRows(keys, refused, lastTake, out)) return;
    out.Answer = result.Answer;
  }
  if (result.Refused()) out.Result = result.Result;
  out.RetryAfter = result.RetryAfter;  // a busy platform asked the whole push to wait
  out.EndBecause(result.Failure, result.Reason);
}

void TPushQuarantine::EndSentInParts(const std::vector<std::vector<TField>>& keys,
                                     const std::vector<TRefusedAlone>& refused, size_t sent, size_t lastTake,
                                     const std::string& lastTaken, TPushOutcome& out) {
  if (lastTake == 0) {
    out.Result = refused.empty() ? std::nullopt : refused.back().Answer.Result;
    out.Marked = -1;
    out.EndBecause(TPushFailure::Refused,
                   "refused by the platform: every part sent (" + std::to_string(sent) +
                       "), down to a row on its own, and no other row of the kind taken; a refusal of the rows at "
                       "large, not of one row, so nothing is parked: " + out.Msg);
    LogWarning(FKind.Operation + ": " + out.Reason);
    return;
  }
  out.Answer = lastTaken;  // what the caller hears: the platform took rows
  if (!ParkRows(keys, refused, lastTake, out)) return;
  out.Result = 0;  // the rows taken are marked, those refused on their own parked
  const size_t left = keys.size() - static_cast<size_t>(std::max(0LL, out.Marked)) - out.Parked;
  LogInfo(FKind.Operation + ": the batch sent in parts: " + std::to_string(out.Marked) + " rows marked, " +
          std::to_string(out.Parked) + " parked" +
          (left > 0 ? ", " + std::to_string(left) + " left for the next push (the platform stopped taking parts)"
                    : std::string()));
}

}  // namespace vestrel
