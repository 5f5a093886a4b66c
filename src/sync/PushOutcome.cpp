/*
 * Sorts push results for callers: a text name per failure, whether a failure counts as one on this
 * side, and whether a message reports a lost login.
 */
#include "sync/PushOutcome.h"

namespace vestrel {

const char* FailureName(TPushFailure failure) {
  switch (failure) {
    case TPushFailure::None: return "";
    case TPushFailure::Gate: return "gate";
    case TPushFailure::Database: return "database";
    case TPushFailure::Turn: return "turn";
    case TPushFailure::Selection: return "selection";
    case TPushFailure::Transport: return "transport";
    case TPushFailure::Answer: return "answer";
    case TPushFailure::Refused: return "refused";
    case TPushFailure::Mark: return "mark";
    case TPushFailure::Journal: return "journal";
    case TPushFailure::Quarantine: return "quarantine";
    case TPushFailure::Parking: return "parking";
    case TPushFailure::Busy: return "busy";
  }
  // A value that no case names reads the same as None.
  return "";
}

bool TPushOutcome::FailedHere() const {
  switch (Failure) {
    case TPushFailure::Turn:
    case TPushFailure::Selection:
    case TPushFailure::Mark:
    case TPushFailure::Journal:
    case TPushFailure::Quarantine:
    case TPushFailure::Parking:
      return true;
    // Database and Busy land here too, so a database failure does not count, while a failed Mark
    // does.
    default:
      return false;
  }
}

// The search compares bytes anywhere in msg, so msg must use this literal's encoding.
bool LoginLost(const std::string& msg) { return msg.find("用户未登录或已超时") != std::string::npos; }

}  // namespace vestrel
