/*
 * Sends the running program a reload request over its local API and turns the JSON answer into
 * lines for the operator and an exit code. The members of the answer other than its result are
 * optional: each gets a line only when it holds something to show.
 */
#include "operator/ReloadCommand.h"

#include "json/JsonText.h"
#include "operator/RunningProgram.h"
#include "os/Console.h"

namespace vestrel {

namespace {

// A null list, from a member the answer lacks, gives "" just as an empty one does, so the caller
// prints no line for either.
std::string Listed(const TJson* list) {
  std::string text;
  if (!list) return text;
  for (const TJson& item : list->Items()) {
    if (!text.empty()) text += ", ";
    text += item.Text();
  }
  return text;
}

}  // namespace

int ReloadCommand(TProgramState& state, std::FILE* out) {
  // A reload reads one small file; a program busy on a slow disk is given time.
  const TRunningAnswer answer = AskRunningProgram(state, "POST", "/system/reload", 30);
  if (!answer.Answered) {
    PrintText(out, "no program running answers: %s\n(a service whose APIPort or BindAddress was just changed still "
                   "listens where it did until its next start; it takes a saved file by itself, or ask it with "
                   "sc control VestrelAutoServiceSynOnLine paramchange)\n",
              answer.Body.c_str());
    return 1;
  }
  const std::optional<TJson> body = ParseJson(answer.Body);
  const TJson* result = body ? body->Find("result") : nullptr;
  // Past this check body is known to hold a value, which the later Find calls rely on.
  if (!result) {
    PrintText(out, "the program answered HTTP %d: %s\n", answer.Status, answer.Body.c_str());
    return 1;
  }
  PrintText(out, "%s\n", result->Text().c_str());
  const std::string changed = Listed(body->Find("changed"));
  if (!changed.empty()) PrintText(out, "changed: %s\n", changed.c_str());
  const std::string restart = Listed(body->Find("needsRestart"));
  if (!restart.empty()) PrintText(out, "at the next start: %s\n", restart.c_str());
  const TJson* reason = body->Find("reason");
  if (reason && reason->Kind() == TJson::TKind::String) PrintText(out, "reason: %s\n", reason->Text().c_str());
  // Only the text "rejected" counts as failure here; any other result returns 0.
  return result->Text() == "rejected" ? 1 : 0;
}

}  // namespace vestrel
