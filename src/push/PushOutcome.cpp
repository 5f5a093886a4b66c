/*
 * Interprets how a push ended: it puts the failure into a word, tells failures on this side from
 * the platform's, and rewrites the platform's answer when a push stopped partway. A lost login
 * also arrives as Refused, so RowsRefused needs the message text as well as the failure code.
 * Nothing is kept between calls.
 */
#include "push/PushOutcome.h"

#include "json/JsonText.h"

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
  return "";
}

// Selection counts here and in DatabaseFailed, while Database counts only there. A new failure
// value yields false until it is listed.
bool TPushOutcome::FailedHere() const {
  switch (Failure) {
    case TPushFailure::Turn:
    case TPushFailure::Selection:
    case TPushFailure::Mark:
    case TPushFailure::Journal:
    case TPushFailure::Quarantine:
    case TPushFailure::Parking:
      return true;
    default:
      return false;
  }
}

std::string AnswerWithNote(const std::string& answer, const std::string& note,
                           const std::vector<std::pair<std::string, long long>>& counts) {
  // With note "; 2 left" and count Marked 3, {"Result":0,"Msg":"ok"} becomes
  // {"Result":0,"Msg":"ok; 2 left","Marked":3}. Member order is kept, and an object without Msg
  // gains only the counts.
  const std::optional<TJson> taken = ParseJson(answer);
  if (!taken || !taken->IsObject()) return answer;
  TJson noted = TJson::Object();
  for (const auto& [name, value] : taken->Members()) {
    noted.Add(name, name == "Msg" ? TJson::String(MemberText(value) + note) : value);
  }
  for (const auto& [name, count] : counts) noted.Add(name, TJson::Number(std::to_string(count)));
  return WriteCompactJson(noted);
}

bool TPushOutcome::RowsRefused() const { return Refused() && !LoginLost(Msg); }

// The phrase may stand anywhere in msg but must match byte for byte, so both need the same
// encoding.
bool LoginLost(const std::string& msg) { return msg.find("用户未登录或已超时") != std::string::npos; }

}  // namespace vestrel
