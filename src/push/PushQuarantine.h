// The quarantine of a push kind: rows the platform keeps refusing on their own are found and
// parked, so the rest of the kind's queue moves. A parked row is left out of the kind's selection
// and backlog until an operator releases it; a batch the platform refused kStuckAfter times in a
// row is sent in ever smaller parts to find such rows; a kind with kParkedBound parked rows stops.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "log/DeliveryJournal.h"
#include "log/ParkedRows.h"
#include "push/PushKind.h"
#include "os/Clock.h"
#include "push/PushOutcome.h"
#include "push/Refusals.h"
#include "push/RowKeys.h"

namespace vestrel {

// How many parts of a batch of n rows a push sends in a row while the platform takes none of
// them: a part down to its first row alone, and a few more for a second refused row. A platform
// refusing every part (from the start, or from an outage midway) is not asked for all of them.
size_t PartsBeforeATake(size_t n);

// Sends rows [begin, end) of the batch as a batch of their own through the push's steps (the
// attempt journaled, the rows marked when taken and counted) and tells in part what happened. An
// error that reaches the push's caller escapes.
using TSendPart = std::function<void(size_t begin, size_t end, TPushOutcome& part)>;

// The quarantine of one push of a kind.
class TPushQuarantine {
 public:
  // Parks in the parked list, journals each row parked (the time from clock), and reads the kind's
  // refusals in a row from refusals; all of them outlive the quarantine.
  TPushQuarantine(const TPushKind& kind, TDeliveryJournal& journal, TParkedRows& parked,
                  const TRefusals& refusals, const TClock& clock);

  // With quarantine on (setting "Quarantine", as read by the caller), reads the kind's parked rows
  // into parked, for the selection to leave out (none when off). False, with the reason in why,
  // when the kind has as many parked rows as it may: it sends nothing. Throws EJournalError when the
  // list cannot be read.
  bool LeaveOutParked(bool on, std::vector<TParkedRow>& parked, std::string& why);

  // Whether the batch beginning with firstRow is the one the platform kept refusing: it begins
  // with the row of the last refusals and was refused kStuckAfter times in a row (a lost login does
  // not count). While the platform refuses every part of it, one push in four sends it in parts
  // again, so a platform refusing everything is not asked row by row on every call.
  bool Stuck(const std::string& firstRow) const;

  // Finds the rows of a stuck batch (keys: its rows' keys) that the platform refuses: sends ever
  // smaller parts of it through sendPart, the first part first, and parks each row refused on its
  // own. A row is parked only when the platform took some other part after refusing it: a platform
  // that takes nothing refuses for a reason of its own (an outage refuses a single due row too),
  // and the push ends refused, parking nothing. After PartsBeforeATake parts in a row without a
  // take it stops; the rows not sent stay due. Another failure of a part (a lost login, no answer,
  // a failed mark) ends the push with it. Fills out (Sent, Marked, Parked, the answer the caller
  // hears, the failure).
  void SendInParts(const std::vector<std::vector<TField>>& keys, TPushOutcome& out, const TSendPart& sendPart);

 private:
  struct TRefusedAlone;
  bool Park(const std::vector<TField>& key, const TPushOutcome& part, TPushOutcome& out, std::string& why);
  bool ParkRows(const std::vector<std::vector<TField>>& keys, const std::vector<TRefusedAlone>& refused,
                size_t lastTake, TPushOutcome& out);
  void SayNotParked(size_t notParked, const std::string& why, TPushOutcome& out) const;
  // The end of a push sent in parts on a part's failure that is no refusal of its rows: the rows
  // refused on their own are parked when a part was taken after them (lastTake: how many parts
  // were sent then, lastTaken: that part's answer), then the push ends with the part's failure.
  void EndOnFailure(const std::vector<std::vector<TField>>& keys, const std::vector<TRefusedAlone>& refused,
                    size_t lastTake, const std::string& lastTaken, const TPushOutcome& result, TPushOutcome& out);
  // The end once no part is left to send or the platform stopped taking them (sent parts in all):
  // a refusal of the rows at large when none was taken, else the rows refused alone parked.
  void EndSentInParts(const std::vector<std::vector<TField>>& keys, const std::vector<TRefusedAlone>& refused,
                      size_t sent, size_t lastTake, const std::string& lastTaken, TPushOutcome& out);
  std::string BoundReason() const;

  const TPushKind& FKind;
  TDeliveryJournal& FJournal;
  TParkedRows& FParked;
  const TRefusals& FRefusals;
  const TClock& FClock;
  bool FOn = false;
  size_t FParkedBefore = 0;  // rows of the kind parked before this push
};

}  // namespace vestrel
