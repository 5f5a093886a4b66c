/*
 * Searches the delivery journal for one row key and prints a line for each entry found.
 * ShowJournal turns the arguments into a query and sorts the entries by their first record: an
 * "attempt" is worded by OutcomeText, while other records go through ActText and CommitText. An
 * entry's outcome is optional, and its absence is itself reported, since it means the end of that
 * act was never recorded.
 */
#include "operator/JournalCommand.h"

#include <algorithm>

#include "log/DeliveryJournal.h"
#include "os/AsciiText.h"
#include "os/Console.h"
#include "push/RunPush.h"

namespace vestrel {

namespace {

constexpr size_t kMostShown = 100000;

// What came back for the batch, in one line's words.
std::string OutcomeText(const TJournalEntry& entry) {
  if (!entry.Outcome) {
    return "no outcome recorded (the program ended before the answer came, or the outcome could not be written)";
  }
  const TJournalRecord& o = *entry.Outcome;
  std::string text;
  // A Result means the platform answered. Without one, Failure becomes the main text, which is why
  // it is appended further down only when a Result exists.
  if (o.Result) {
    text = "Result " + std::to_string(*o.Result) + " " + o.Msg;
  } else {
    text = "no answer: " + o.Failure;
  }
  if (o.HttpStatus > 0) text += ", HTTP " + std::to_string(o.HttpStatus);
  if (o.Result && !o.Failure.empty()) text += ", " + o.Failure;
  // A negative Marked means no mark was recorded, so 0 still prints as ", 0 rows marked" and
  // differs from ", nothing marked".
  text += o.Marked >= 0 ? ", " + std::to_string(o.Marked) + " rows marked" : ", nothing marked";
  return text + ", " + std::to_string(o.Milliseconds) + " ms";
}

std::string JoinedKeys(const TJournalRecord& record) {
  std::string keys;
  for (const std::string& key : record.Keys) keys += (keys.empty() ? "" : ", ") + key;
  return keys;
}

// What a record of the quarantine or of an operator tells: the platform's reason for a parked
// row, who released rows, who set flags back on how many rows.
std::string ActText(const TJournalRecord& r) {
  std::string text;
  if (r.Record == "parked") text = " (batch " + r.Batch + "): refused on its own";
  if (r.Result) text += ", Result " + std::to_string(*r.Result);
  // Text is still empty for a record that is neither parked nor carries a Result, so its message
  // follows a colon: "released" gives ": released by ...".
  if (!r.Msg.empty()) text += (text.empty() ? ": " : " ") + r.Msg;
  if (r.Marked >= 0) text += ", " + std::to_string(r.Marked) + " rows";
  return text;
}

// Whether a resend was done: its record is written before the database commits.
std::string CommitText(const TJournalEntry& entry) {
  // Only a resend with a batch id gets a verdict here; without that id no outcome record could be
  // matched to it.
  if (entry.Attempt.Record != "resend" || entry.Attempt.Batch.empty()) return "";
  if (!entry.Outcome) {
    return " -> not known to be done: no commit recorded (the command ended before the database committed, or the "
           "record of the commit could not be written)";
  }
  if (!entry.Outcome->Failure.empty()) return " -> not done: " + entry.Outcome->Failure;
  return " -> committed";
}

}  // namespace

int ShowJournal(const TDeliveryJournal& journal, const std::vector<std::string>& args, std::FILE* out) {
  TJournalQuery query;
  // The key is the last argument in both forms, so args must not be empty; three arguments mean
  // that args[1] is the kind.
  query.Key = args.back();
  query.Limit = kMostShown;
  if (args.size() == 3) {
    TPushKind kind;
    if (!PushKindOf(args[1], kind)) {
      PrintText(out, "journal: %s\n", UnknownKindText(args[1]).c_str());
      return 2;
    }
    query.Kind = kind.Operation;
  }
  query.Names = RowsNamedBy(query.Key);
  std::vector<TJournalEntry> entries = journal.Find(query);
  // Both this reversal and the limit message below count on Find giving the newest entries first.
  std::reverse(entries.begin(), entries.end());
  for (const TJournalEntry& entry : entries) {
    const TJournalRecord& a = entry.Attempt;
    if (a.Record != "attempt") {
      PrintText(out, "%s %s %s %s%s%s\n", FormatDateTime(a.Time).c_str(), a.Kind.c_str(), a.Record.c_str(),
                JoinedKeys(a).c_str(), ActText(a).c_str(), CommitText(entry).c_str());
      continue;
    }
    PrintText(out, "%s %s batch %s: %zu rows, %lld bytes -> %s\n", FormatDateTime(a.Time).c_str(), a.Kind.c_str(),
              a.Batch.c_str(), a.Keys.size(), a.PayloadBytes, OutcomeText(entry).c_str());
  }
  if (entries.size() == kMostShown) {
    PrintText(out, "journal: the newest %zu batches are shown; narrow the search with --kind\n", kMostShown);
  }
  if (entries.empty()) {
    PrintText(out, "journal: no journaled batch carried %s\n", query.Key.c_str());
    return 1;
  }
  return 0;
}

}  // namespace vestrel
