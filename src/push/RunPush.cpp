#include "push/RunPush.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "dbutil/RowsToJson.h"
#include "dbutil/StatementText.h"
#include "log/Logger.h"
#include "log/Metrics.h"
#include "os/AsciiText.h"
#include "os/Clock.h"
#include "os/DateTime.h"
#include "platform/PlatformCalls.h"
#include "platform/RetryAfter.h"
#include "push/PushActivity.h"
#include "push/DueRows.h"
#include "push/PushJournal.h"
#include "push/PushQuarantine.h"
#include "push/PushTurn.h"

namespace vestrel {

namespace {

// The steps of one push, in order; a push that ends early is in the step that ended it. Connect
// is also the step while the mark gets its connection.
enum class TStep { Connect, Turn, Parked, Select, Journal, Send, Verdict, Mark };

// The state of one push the steps share: where it is, the statement or answer in hand, and the
// outcome it fills. The turn is held apart (THeldTurn), so it ends with the steps.
struct TPushRun {
  TPushRun(const TPushContext& context, const TPushKind& push, TPushOutcome& out)
      : Context(context),
        Push(push),
        Out(out),
        Quarantine(push, context.Journal, context.Parked, context.Refusals, context.Clock) {}

  const TPushContext& Context;
  const TPushKind& Push;
  TPushOutcome& Out;
  TStep Step = TStep::Connect;
  std::string Statement;  // the statement being run, for the error line
  std::vector<std::vector<TField>> Keys;
  TJson Rows;
  std::chrono::steady_clock::time_point Attempted;  // when the attempt was journaled
  TPushQuarantine Quarantine;  // leaves the kind's parked rows out, and sends a stuck batch in parts
  bool Counted = false;        // its rows are counted in the metrics already (part by part)
};

// The kind's error line of an error, with the statement that failed ("" when none).
void LogPushError(const TPushKind& push, const std::string& error, const std::string& statement) {
  if (push.ErrorLinesNameStatement) {
    LogError("!" + error + "=" + statement);
  } else {
    LogError("!" + push.Operation + "=" + error);
  }
}

// The platform is taken as reachable and the plant database is open.
bool PassGate(TPushRun& run) {
  run.Step = TStep::Connect;
  if (!PassesReachabilityGate(run.Context.Login)) {
    run.Out.EndBecause(TPushFailure::Gate, "the platform is taken as unreachable until a heartbeat or login succeeds");
    return false;
  }
  if (!run.Context.LogIn && run.Context.Login.Token().empty()) {
    run.Out.EndBecause(TPushFailure::Gate, "no login: the heartbeat logs in again");
    return false;
  }
  if (!ReopenIfClosed(run.Context.Db)) {  // an error of reopening escapes
    run.Out.EndBecause(TPushFailure::Database, "the plant database cannot be reached");
    return false;
  }
  return true;
}

// Waits for the kind's turn: at most the settings' TurnWait, less when a stop of the program begins.
// False, with the reason (and a WARNING naming the holder for a turn kept elsewhere), when the
// turn was not had.
bool TakeTurn(TPushRun& run, THeldTurn& held) {
  run.Step = TStep::Turn;
  const TPushContext& context = run.Context;
  const std::chrono::milliseconds wait = context.Settings.TurnWait;
  std::string holder;
  const auto taker = [&context] { return PushTurnTaker(context.ProgramPath, context.Clock.Now()); };
  const TPlatformCalls& calls = context.Calls;
  if (TakePushTurn(context.Turns, context.Db.Odbc(), run.Push.Operation, wait, taker,
                   [&calls] { return calls.Refused(); }, held, holder)) {
    return true;
  }
  if (calls.Refused()) {
    run.Out.EndBecause(TPushFailure::Transport, "the program is stopping");
  } else {
    run.Out.EndBecause(TPushFailure::Turn, TurnBusyReason(run.Push.Operation, wait, holder));
    LogWarning(run.Push.Operation + ": nothing sent: " + run.Out.Reason);
  }
  return false;
}

// Keys and payload come from one selection, so the rows marked are exactly the rows sent; its
// window date is today's once the turn is held. False when nothing is due, or when the kind has as
// many parked rows as it may (it stops, with the reason).
bool Select(TPushRun& run) {
  const TPushContext& context = run.Context;
  std::vector<TParkedRow> parked;
  run.Step = TStep::Parked;
  std::string why;
  const bool underBound = run.Quarantine.LeaveOutParked(context.Settings.Quarantine, parked, why);
  run.Step = TStep::Select;
  if (!underBound) {
    run.Out.EndBecause(TPushFailure::Quarantine, why);
    LogWarning(run.Push.Operation + ": nothing sent: " + run.Out.Reason);
    return false;
  }
  const TDueRows due = DueRows(run.Push, context.Settings, context.Clock.Now(), parked);
  run.Statement = SelectionSql(run.Push, due.Condition, context.Settings.BatchLimit);
  TOdbcQuery query(context.Db.Odbc());
  query.SetSql(run.Statement);
  BindDueRows(query, due);
  query.Open();
  run.Rows = RowsToJson(query, run.Push.KeyColumns, [&](const std::vector<TField>& fields) {
    run.Keys.emplace_back(fields.begin(), fields.begin() + static_cast<std::ptrdiff_t>(run.Push.KeyColumns));
  });
  if (run.Keys.empty()) return false;
  run.Out.FirstRow = RowKey(run.Keys.front());
  return true;
}

// Sends the batch with the current token once its attempt is journaled; the answer object, or
// none when the answer was no JSON. A transport failure and an answer that is JSON but no object
// escape.
std::optional<TJson> Send(TPushRun& run, std::string& sentToken) {
  TJson payload = TJson::Object();
  payload.Add("total", TJson::Number(std::to_string(run.Keys.size())));
  payload.Add("msg", TJson::String(""));
  payload.Add("rows", std::move(run.Rows));
  const std::string data = WriteCompactJson(payload);
  run.Step = TStep::Journal;
  run.Out.Batch = JournalAttempt(run.Context.Journal, run.Context.Clock.Now(), run.Push.Operation, run.Keys, data.size());
  run.Attempted = std::chrono::steady_clock::now();
  run.Step = TStep::Send;
  run.Out.Sent = run.Keys.size();
  run.Out.Posted += run.Keys.size();

  TPlatformRequest request;
  request.Operation = run.Push.Operation;
  request.ReadTimeout = run.Context.Settings.ReadTimeout;
  if (run.Context.LogIn && run.Context.Login.Token().empty()) run.Context.LogIn();
  sentToken = run.Context.Login.Token();
  request.Add("token", sentToken);
  request.Add("data", data);
  const TPlatformAnswer answer = run.Context.Transport.Post(request);
  run.Out.HttpStatus = answer.Status;
  if (answer.Status == 429 || answer.Status == 503) {
    // A platform that is busy says when to come again; that is no verdict on the rows.
    const auto now = std::chrono::system_clock::now();
    const std::optional<std::chrono::seconds> wait = RetryAfterWait(answer.RetryAfter, now);
    if (wait) {
      run.Out.RetryAfter = *wait;
      // A wait cut to the longest the program takes says both what was asked and what is waited.
      const std::chrono::seconds asked = RetryAfterAsked(answer.RetryAfter, now).value_or(*wait);
      const std::string status = " (HTTP " + std::to_string(answer.Status) + ")";
      run.Out.EndBecause(TPushFailure::Busy, asked > *wait ? "the platform asked to wait " + std::to_string(asked.count()) + " s" +
                                                                 status + "; the program waits " +
                                                                 std::to_string(wait->count()) + " s, the longest it takes"
                                                           : "the platform asked to wait " + std::to_string(wait->count()) +
                                                                 " s" + status);
      return std::nullopt;
    }
  }
  std::optional<TJson> object = UnwrapAnswer(answer);
  if (!object) {
    run.Out.EndBecause(TPushFailure::Answer, "the platform's answer was no JSON (HTTP " + std::to_string(answer.Status) + ")");
  }
  return object;
}

// Reads the platform's verdict: true when it took the rows (Result 0). A refusal is logged with
// its Msg, and one that says the login is gone clears the token that was sent.
bool Accepted(TPushRun& run, const TJson& answer, const std::string& sentToken) {
  run.Step = TStep::Verdict;
  run.Out.Answer = WriteCompactJson(answer);
  const std::string msg = RequiredMemberText(answer, "Msg");
  const int result = ResultOf(answer);
  run.Out.Result = result;
  run.Out.Msg = msg;
  if (result == 0) {
    return true;
  }
  if (LoginLost(msg)) run.Context.Login.ClearSentToken(sentToken);
  LogInfo(run.Push.FailText + msg);
  run.Out.EndBecause(TPushFailure::Refused, "refused by the platform (Result " + std::to_string(result) + "): " + msg);
  return false;
}

// Marks exactly the rows sent. The platform has them now: whatever fails here (a full disk, a
// read-only database, a connection dropped meanwhile) leaves their mark pending, never a resend.
void Mark(TPushRun& run) {
  run.Step = TStep::Mark;
  run.Statement.clear();
  TMarkParams params;
  run.Statement = MarkSql(run.Push.Mark, run.Keys, params);
  TOdbcQuery markCommand(run.Context.Db.Odbc());
  SetStatement(markCommand, run.Statement, params);
  const long long changed = markCommand.Execute();
  run.Out.Marked = changed;
  LogInfo(run.Push.OkText);
  // The platform took the rows, so the success line stays; a mark that found fewer (or more)
  // rows than were sent is worth a look in the plant database.
  if (changed >= 0 && static_cast<size_t>(changed) != run.Keys.size()) {
    LogWarning(run.Push.Operation + ": the report mark changed " + std::to_string(changed) + " rows for " +
               std::to_string(run.Keys.size()) + " rows sent");
  }
}

// Sends the selected rows as one batch and marks them when the platform takes them.
void SendBatch(TPushRun& run) {
  std::string sentToken;
  const std::optional<TJson> answer = Send(run, sentToken);
  if (answer && Accepted(run, *answer, sentToken)) Mark(run);
}

// Runs the steps, then writes the outcome to the journal; an error that reaches the caller (see
// Handled) is rethrown after that.
void RunJournaled(TPushRun& run, void (*steps)(TPushRun&));

// Sends rows [begin, end) of the selected batch as a batch of their own: journaled, marked when
// taken, counted.
void SendPart(TPushRun& run, const std::vector<std::vector<TField>>& keys, const std::vector<TJson>& rows,
              size_t begin, size_t end, TPushOutcome& result) {
  run.Step = TStep::Send;  // a part's error that reaches the caller ends the push as the send's
  TPushRun part(run.Context, run.Push, result);
  part.Keys.assign(keys.begin() + static_cast<std::ptrdiff_t>(begin), keys.begin() + static_cast<std::ptrdiff_t>(end));
  part.Rows = TJson::Array();
  for (size_t i = begin; i < end; ++i) part.Rows.Push(rows[i]);
  try {
    RunJournaled(part, SendBatch);
  } catch (const std::exception&) {
    run.Out.Posted += result.Posted;
    throw;
  }
  run.Out.Posted += result.Posted;
  run.Context.Metrics.CountRows(run.Push.Operation, result.Accepted() ? part.Keys.size() : 0, result.Marked);
}

// How far back the program looks in the journal for rows taken and not marked, at the first
// push of a kind.
constexpr int kPendingLookBackDays = 31;

// Puts through the marks of rows the platform took earlier and that could not be marked then.
// False, with the reason, while one still fails: sending more would only send rows twice.
bool MarkPending(TPushRun& run) {
  run.Step = TStep::Select;
  const TPushContext& context = run.Context;
  TPendingMarks& pending = context.PendingMarks;
  const std::string& kind = run.Push.Operation;
  // The first push looks a month back; the others at yesterday and today only, for the marks a
  // --drain beside this program left pending meanwhile.
  pending.Load(kind, [&](bool before) {
    const int64_t days = before ? 1 : kPendingLookBackDays;
    return UnmarkedInJournal(context.Journal, kind, FormatDate(AddMillis(context.Clock.Now(), -days * 86400000)));
  });
  for (const TPendingMark& mark : pending.Of(kind)) {
    TMarkParams params;
    run.Statement = MarkSql(run.Push.Mark, mark.Keys, params);
    long long changed = -1;
    try {
      TOdbcQuery command(context.Db.Odbc());
      SetStatement(command, run.Statement, params);
      changed = command.Execute();
    } catch (const std::exception& e) {
      LogPushError(run.Push, e.what(), run.Statement);
      run.Out.EndBecause(TPushFailure::Mark, std::to_string(pending.Rows(kind)) +
                                                 " rows the platform took are not marked yet (batch " + mark.Batch +
                                                 "): " + e.what() + "; nothing more is sent until their mark goes through");
      LogError(kind + ": nothing sent: " + run.Out.Reason);
      return false;
    }
    pending.Settle(kind, mark.Batch);
    LogInfo(kind + ": the " + std::to_string(mark.Keys.size()) + " rows of batch " + mark.Batch +
            " the platform took earlier are marked now");
    if (changed >= 0 && static_cast<size_t>(changed) != mark.Keys.size()) {
      // Rows deleted meanwhile, or a key the journal could not give back as it was read: those
      // rows, if still there, are due again.
      LogWarning(kind + ": the mark of batch " + mark.Batch + " changed " + std::to_string(changed) + " rows for " +
                 std::to_string(mark.Keys.size()) + " rows the platform took; look for them in the plant database");
    }
    try {
      JournalMarkedLater(context.Journal, context.Clock.Now(), kind, mark.Batch, changed);
    } catch (const std::exception& e) {
      // Marked they are; a program started later finds them pending and marks them once more.
      LogWarning(kind + ": the mark of batch " + mark.Batch + " could not be written to the delivery journal: " + e.what());
    }
  }
  return true;
}

// Tells the caller that the platform took the rows and their mark is pending: the platform's
// answer with its Msg extended, and the counts.
void SayMarkPending(TPushRun& run, const std::string& error) {
  const long long rows = static_cast<long long>(run.Keys.size());
  run.Out.Answer = AnswerWithNote(run.Out.Answer,
                                  "；平台已接收" + std::to_string(rows) + "条记录，但标记失败（" + error +
                                      "），下次推送时先补标记，这些记录不会重复发送",
                                  {{"Marked", 0}, {"MarkPending", rows}});
}

void RunSteps(TPushRun& run) {
  THeldTurn turn;
  if (!PassGate(run) || !TakeTurn(run, turn) || !MarkPending(run) || !Select(run)) return;
  if (!run.Quarantine.Stuck(run.Out.FirstRow)) {
    SendBatch(run);
    return;
  }
  const std::vector<std::vector<TField>> keys = std::move(run.Keys);
  const std::vector<TJson> rows = run.Rows.Items();
  run.Counted = true;  // each part counts its own rows
  run.Quarantine.SendInParts(keys, run.Out, [&](size_t begin, size_t end, TPushOutcome& result) {
    SendPart(run, keys, rows, begin, end, result);
  });
}

// What an error in the step means for the push. Errors of the connection and of sending reach
// the caller (nothing was marked); the others are logged and end the push with their reason.
bool Handled(TPushRun& run, const std::exception& e) {
  const std::string error = e.what();
  switch (run.Step) {
    case TStep::Connect:
      run.Out.EndBecause(TPushFailure::Database, error);  // reopening the connection failed
      return false;
    case TStep::Send:
      // The transport's failure, an answer that is JSON but no object, or else (the login before
      // the request) as any other error.
      run.Out.EndBecause(dynamic_cast<const ETransportError*>(&e)  ? TPushFailure::Transport
              : dynamic_cast<const EPlatformError*>(&e) ? TPushFailure::Answer
                                                        : TPushFailure::Database,
              error);
      return false;
    case TStep::Journal:
      LogError(run.Push.Operation + ": nothing sent: the delivery journal cannot be written: " + error);
      run.Out.EndBecause(TPushFailure::Journal, "the delivery journal cannot be written: " + error);
      return true;
    case TStep::Parked:
      LogError(run.Push.Operation + ": the parked rows cannot be read or written: " + error);
      run.Out.EndBecause(TPushFailure::Quarantine, "the parked rows cannot be read or written: " + error);
      return true;
    case TStep::Turn:
      LogPushError(run.Push, error, "");
      run.Out.EndBecause(TPushFailure::Database, "the turn could not be taken: " + error);
      return true;
    case TStep::Select:
      LogPushError(run.Push, error, run.Statement);
      run.Out.EndBecause(TPushFailure::Selection, "the selection failed: " + error);
      return true;
    case TStep::Verdict:
      // Not an answer the platform gives; without a readable Result nothing counts as accepted.
      LogError(run.Push.FailText + "(" + error + ") " + run.Out.Answer);
      run.Out.EndBecause(TPushFailure::Answer, "unreadable answer " + run.Out.Answer);
      return true;
    case TStep::Mark:
      LogPushError(run.Push, error, run.Statement);
      run.Out.EndBecause(TPushFailure::Mark, std::string(kMarkFailedReason) + ": " + error + "; the " +
                                                 std::to_string(run.Keys.size()) +
                                                 " rows are not sent again: their mark goes through first at the "
                                                 "next push of the kind");
      run.Context.PendingMarks.Add(run.Push.Operation, {run.Out.Batch, run.Keys});
      LogError(run.Push.Operation + ": " + run.Out.Reason);
      SayMarkPending(run, error);
      return true;
  }
  return false;
}

// Writes the outcome of the push's journaled attempt (none: nothing).
void JournalRunOutcome(const TPushRun& run) {
  JournalOutcome(run.Context.Journal, run.Context.Clock.Now(), run.Push.Operation, run.Out,
                 std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - run.Attempted));
}

void RunJournaled(TPushRun& run, void (*steps)(TPushRun&)) {
  try {
    steps(run);
  } catch (const std::exception& e) {
    if (!Handled(run, e)) {
      JournalRunOutcome(run);
      throw;
    }
  }
  JournalRunOutcome(run);
}

}  // namespace

std::string RunPush(const TPushContext& context, const TPushKind& push, TPushOutcome* outcome) {
  TPushOutcome local;
  TPushOutcome& out = outcome ? *outcome : local;
  out = TPushOutcome{};
  TPushRun run(context, push, out);
  try {
    RunJournaled(run, RunSteps);
  } catch (const std::exception&) {
    context.Activity.RecordPush(push.Operation, out);
    context.Refusals.Record(push.Operation, out);
    throw;
  }
  if (!run.Counted) context.Metrics.CountRows(push.Operation, out.Accepted() ? out.Sent : 0, out.Marked);
  context.Activity.RecordPush(push.Operation, out);
  context.Refusals.Record(push.Operation, out);
  return out.Answer;
}

namespace {

// Opens the kind's query over its due rows (its parked rows left out when quarantine is on).
void OpenOverDueRows(TOdbcQuery& query, const TPushContext& context, const TPushKind& push,
                     std::string (*sql)(const TPushKind&, const std::string&)) {
  const std::vector<TParkedRow> parked =
      context.Settings.Quarantine ? context.Parked.Read(push.Operation) : std::vector<TParkedRow>{};
  const TDueRows due = DueRows(push, context.Settings, context.Clock.Now(), parked);
  query.SetSql(sql(push, due.Condition));
  BindDueRows(query, due);
  query.Open();
}

}  // namespace

long long CountDue(const TPushContext& context, const TPushKind& push) {
  TOdbcQuery query(context.Db.Odbc());
  OpenOverDueRows(query, context, push, BacklogSql);
  if (query.Eof() || query.Fields().empty()) return 0;
  return std::atoll(query.Fields()[0].Text.c_str());
}

TBacklog CountBacklog(const TPushContext& context, const TPushKind& push) {
  TOdbcQuery query(context.Db.Odbc());
  OpenOverDueRows(query, context, push, BacklogAndOldestSql);
  TBacklog backlog;
  if (query.Eof() || query.Fields().size() < 2) return backlog;
  backlog.Due = std::atoll(query.Fields()[0].Text.c_str());
  if (backlog.Due > 0) backlog.Oldest = ParseDateTime(query.Fields()[1].Text);
  return backlog;
}

}  // namespace vestrel
