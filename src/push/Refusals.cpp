#include "push/Refusals.h"

namespace vestrel {

void TRefusals::Record(const std::string& kind, const TPushOutcome& outcome) {
  if (outcome.NothingDue()) return;
  std::lock_guard guard(FLock);
  TRefusalRecord& r = FKinds[kind];
  if (outcome.EndedWell()) {
    r = TRefusalRecord{};
    return;
  }
  // A lost login is the token's refusal, not the rows': the heartbeat logs in again.
  if (!outcome.RowsRefused()) return;
  if (r.InARow > 0 && r.FirstRow == outcome.FirstRow) {
    ++r.InARow;
  } else {
    r.InARow = 1;
    r.FirstRow = outcome.FirstRow;
  }
  r.Msg = outcome.Msg;
}

TRefusalRecord TRefusals::Of(const std::string& kind) const {
  std::lock_guard guard(FLock);
  const auto it = FKinds.find(kind);
  return it == FKinds.end() ? TRefusalRecord{} : it->second;
}

}  // namespace vestrel
