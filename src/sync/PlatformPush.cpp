#include "sync/PlatformPush.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "dbutil/DbTurn.h"
#include "dbutil/UlmaraCommand.h"
#include "dbutil/UlmaraDB.h"
#include "log/Logger.h"
#include "log/Metrics.h"
#include "os/AsciiText.h"
#include "os/Clock.h"
#include "os/DateTime.h"
#include "os/ExePath.h"
#include "os/ThreadId.h"
#include "sync/Activity.h"
#include "sync/BeastTransport.h"
#include "sync/VestrelClass.h"

namespace vestrel {

namespace {

// One lock per push kind, alive for the process: this process's pushes of a kind queue here, so
// only one of them at a time waits on the database's turn.
std::timed_mutex& PushTurn(const std::string& operation) {
  static std::mutex guard;
  static std::map<std::string, std::unique_ptr<std::timed_mutex>> turns;
  std::lock_guard<std::mutex> lock(guard);
  auto& turn = turns[operation];
  if (!turn) turn = std::make_unique<std::timed_mutex>();
  return *turn;
}

// How this push names itself to those who wait for its turn.
std::string TurnTaker() {
  return ExeBaseName() + " (process " + std::to_string(CurrentProcessId()) + ") since " +
         FormatDateTime(CurrentClock().Now());
}

std::string TurnBusyReason(const TPushKind& push, std::chrono::milliseconds wait, const std::string& holder) {
  return "another push of " + push.Operation + " kept its turn for over " + std::to_string(wait.count() / 1000) +
         " s (" + (holder.empty() ? std::string("holder unknown") : "held by " + holder) + ")";
}

}  // namespace

std::string SelectionSql(const TPushKind& kind, const std::string& condition) {
  return CombinQuerySql(kind.Fields, kind.Join, condition, kind.Order);
}

std::string BacklogSql(const TPushKind& kind, const std::string& condition) {
  return CombinQuerySql("count(*)", kind.Join, condition, "");
}

void BindParams(TOdbcQuery& query, const TPushKind& kind) {
  if (!kind.ParamsNow) return;
  for (const auto& [marker, value] : kind.ParamsNow()) query.SetParam(marker, value);
}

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
  }
  return "";
}

std::string OrOfTerms(const std::vector<std::string>& terms) {
  std::string condition;
  for (const std::string& term : terms) condition = CombinOrSql(condition, term);
  return condition;
}

std::string KeyTest(const std::string& column, const std::string& marker, const TField& key, TMarkParams& params) {
  if (key.IsNull) return column + " IS NULL";
  TParamValue value = key.Text;
  if (key.Kind == TFieldKind::Integer) {
    long long number = 0;
    const char* end = key.Text.data() + key.Text.size();
    const auto [ptr, ec] = std::from_chars(key.Text.data(), end, number);
    if (ec == std::errc() && ptr == end) value = number;
  } else if (key.Kind == TFieldKind::Float) {
    value = key.Float;
  }
  params.emplace_back(marker, std::move(value));
  return column + "=:" + marker;
}

void SetMark(TOdbcQuery& command, const std::string& sql, const TMarkParams& params) {
  command.SetSql(sql);
  for (const auto& [marker, value] : params) command.SetParam(marker, value);
}

std::string MarkSql(const TPushMark& mark, const std::vector<std::vector<TField>>& keys, TMarkParams& params) {
  std::vector<std::string> terms;
  for (size_t i = 0; i < keys.size(); ++i) {
    std::string term;
    for (size_t k = 0; k < mark.Keys.size(); ++k) {
      const auto& [column, prefix] = mark.Keys[k];
      term = CombinAndSql(term, KeyTest(column, prefix + std::to_string(i), keys[i][k], params));
    }
    terms.push_back(std::move(term));
  }
  return CombinUpdateSql(mark.Table, mark.Assignment, OrOfTerms(terms));
}

void ComposeMark(TOdbcQuery& command, const TPushMark& mark, const std::vector<std::vector<TField>>& keys) {
  TMarkParams params;
  const std::string sql = MarkSql(mark, keys, params);
  SetMark(command, sql, params);
}

namespace {

// The steps of one push, in order; a push that ends early is in the step that ended it. Connect
// is also the step while the mark gets its connection.
enum class TStep { Connect, Turn, Select, Journal, Send, Verdict, Mark };

// The state of one push the steps share: where it is, the statement or answer in hand, and the
// outcome it fills. The turn is held apart (THeldTurn), so it ends with the steps.
struct TPushRun {
  TPushRun(TVestrelDataModule& module, const TPushKind& push, TPushOutcome& out)
      : Module(module), Push(push), Out(out) {}

  TVestrelDataModule& Module;
  const TPushKind& Push;
  TPushOutcome& Out;
  TStep Step = TStep::Connect;
  std::string Statement;  // the statement being run, for the error line
  std::vector<std::vector<TField>> Keys;
  TJson Rows;
  std::chrono::steady_clock::time_point Attempted;  // when the attempt was journaled
};

// The kind's turn while a push holds it: this process's lock of the kind, then the database's.
struct THeldTurn {
  std::unique_lock<std::timed_mutex> Local;
  std::unique_ptr<TDbTurn> Database;
};

// Ends the push early for the given reason.
void Because(TPushOutcome& out, TPushFailure failure, std::string reason) {
  out.Failure = failure;
  out.Reason = std::move(reason);
}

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
  if (!PassesReachabilityGate()) {
    Because(run.Out, TPushFailure::Gate, "the platform is taken as unreachable until a heartbeat or login succeeds");
    return false;
  }
  if (!run.Module.CheckDB(run.Module.CorvaneCon_Connection)) {  // an error of reopening escapes
    Because(run.Out, TPushFailure::Database, "the plant database cannot be reached");
    return false;
  }
  return true;
}

// Calls of one kind take turns, each selecting afresh once the one before has marked its rows:
// two at once would send the same rows, and the platform is an authority's record. The turn is
// the database's, so a drain beside the service and a second installation queue too; the wait
// ends after the module's TurnWait, or when a stop of the program begins. False, with the reason
// (and a WARNING naming the holder for a turn kept elsewhere), when the turn was not had.
bool TakeTurn(TPushRun& run, THeldTurn& held) {
  run.Step = TStep::Turn;
  const std::chrono::milliseconds wait = run.Module.Timeouts().TurnWait;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  held.Local = std::unique_lock<std::timed_mutex>(PushTurn(run.Push.Operation), std::defer_lock);
  std::string holder = "another request of this process";
  bool locked = false;
  while (!locked && std::chrono::steady_clock::now() < deadline && !PlatformCallsRefused()) {
    locked = held.Local.try_lock_for(std::chrono::milliseconds(100));
  }
  if (locked) {
    holder.clear();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    held.Database = TDbTurn::Take(run.Module.CorvaneCon_Connection.Odbc(), "Vestrel." + run.Push.Operation,
                                  std::max(left, std::chrono::milliseconds(0)), TurnTaker(), holder,
                                  PlatformCallsRefused);
  }
  if (held.Database) return true;
  if (PlatformCallsRefused()) {
    Because(run.Out, TPushFailure::Transport, "the program is stopping");
  } else {
    Because(run.Out, TPushFailure::Turn, TurnBusyReason(run.Push, wait, holder));
    LogWarning(run.Push.Operation + ": nothing sent: " + run.Out.Reason);
  }
  return false;
}

// Keys and payload come from one selection, so the rows marked are exactly the rows sent; its
// window date is today's once the turn is held. False when nothing is due.
bool Select(TPushRun& run) {
  run.Step = TStep::Select;
  run.Statement = SelectionSql(run.Push, run.Push.ConditionNow());
  TOdbcQuery query(run.Module.CorvaneCon_Connection.Odbc());
  query.SetSql(run.Statement);
  BindParams(query, run.Push);
  query.Open();
  run.Rows = DataToJson(query, run.Push.KeyColumns, [&](const std::vector<TField>& fields) {
    run.Keys.emplace_back(fields.begin(), fields.begin() + static_cast<std::ptrdiff_t>(run.Push.KeyColumns));
  });
  if (run.Keys.empty()) return false;
  for (const TField& key : run.Keys.front()) run.Out.FirstRow += (run.Out.FirstRow.empty() ? "" : "|") + key.Text;
  return true;
}

// Writes the attempt to the delivery journal before anything goes out: the time, the batch's id,
// the keys of its rows as the plant knows them and the payload's size.
void JournalAttempt(TPushRun& run, size_t payloadBytes) {
  run.Step = TStep::Journal;
  TJournalRecord attempt;
  attempt.Time = CurrentClock().Now();
  attempt.Record = "attempt";
  attempt.Kind = run.Push.Operation;
  attempt.Batch = NewBatchId(attempt.Time);
  for (const std::vector<TField>& key : run.Keys) {
    std::string text;
    for (const TField& field : key) text += (text.empty() ? "" : "/") + field.Text;
    attempt.Keys.push_back(std::move(text));
  }
  attempt.PayloadBytes = static_cast<long long>(payloadBytes);
  run.Module.Journal().Append(attempt);
  run.Out.Batch = attempt.Batch;
  run.Attempted = std::chrono::steady_clock::now();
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
  JournalAttempt(run, data.size());
  run.Step = TStep::Send;
  run.Out.Sent = run.Keys.size();

  TPlatformRequest request;
  request.Operation = run.Push.Operation;
  request.ReadTimeout = run.Module.Timeouts().Read;
  run.Module.AcquireToken();
  sentToken = AToken();
  request.Add("token", sentToken);
  request.Add("data", data);
  const TPlatformAnswer answer = run.Module.Transport().Post(request);
  run.Out.HttpStatus = answer.Status;
  std::optional<TJson> object = UnwrapAnswer(answer);
  if (!object) {
    Because(run.Out, TPushFailure::Answer, "the platform's answer was no JSON (HTTP " + std::to_string(answer.Status) + ")");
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
  if (msg.find("用户未登录或已超时") != std::string::npos) ClearSentToken(sentToken);
  LogInfo(run.Push.FailText + msg);
  Because(run.Out, TPushFailure::Refused, "refused by the platform (Result " + std::to_string(result) + "): " + msg);
  return false;
}

// Marks exactly the rows sent.
void Mark(TPushRun& run) {
  run.Step = TStep::Connect;  // a connection closed meanwhile reaches the caller, as the gate's does
  TOdbcQuery FDCommand1(run.Module.CorvaneCon_Connection.Odbc());
  run.Step = TStep::Mark;
  run.Statement.clear();
  TMarkParams params;
  run.Statement = MarkSql(run.Push.Mark, run.Keys, params);
  SetMark(FDCommand1, run.Statement, params);
  const long long changed = FDCommand1.Execute();
  run.Out.Marked = changed;
  LogInfo(run.Push.OkText);
  // The platform took the rows, so the success line stays; a mark that found fewer (or more)
  // rows than were sent is worth a look in the plant database.
  if (changed >= 0 && static_cast<size_t>(changed) != run.Keys.size()) {
    LogWarning(run.Push.Operation + ": the report mark changed " + std::to_string(changed) + " rows for " +
               std::to_string(run.Keys.size()) + " rows sent");
  }
}

void RunSteps(TPushRun& run) {
  THeldTurn turn;
  if (!PassGate(run) || !TakeTurn(run, turn) || !Select(run)) return;
  std::string sentToken;
  const std::optional<TJson> answer = Send(run, sentToken);
  if (answer && Accepted(run, *answer, sentToken)) Mark(run);
}

// What an error in the step means for the push. Errors of the connection and of sending reach
// the caller (nothing was marked); the others are logged and end the push with their reason.
bool Handled(TPushRun& run, const std::exception& e) {
  const std::string error = e.what();
  switch (run.Step) {
    case TStep::Connect:
      Because(run.Out, TPushFailure::Database, error);  // reopening the connection failed
      return false;
    case TStep::Send:
      // The transport's failure, an answer that is JSON but no object, or else (the login before
      // the request) as any other error.
      Because(run.Out,
              dynamic_cast<const ETransportError*>(&e)  ? TPushFailure::Transport
              : dynamic_cast<const EPlatformError*>(&e) ? TPushFailure::Answer
                                                        : TPushFailure::Database,
              error);
      return false;
    case TStep::Journal:
      LogError(run.Push.Operation + ": nothing sent: the delivery journal cannot be written: " + error);
      Because(run.Out, TPushFailure::Journal, "the delivery journal cannot be written: " + error);
      return true;
    case TStep::Turn:
      LogPushError(run.Push, error, "");
      Because(run.Out, TPushFailure::Database, "the turn could not be taken: " + error);
      return true;
    case TStep::Select:
      LogPushError(run.Push, error, run.Statement);
      Because(run.Out, TPushFailure::Selection, "the selection failed: " + error);
      return true;
    case TStep::Verdict:
      // Not an answer the platform gives; without a readable Result nothing counts as accepted.
      LogError(run.Push.FailText + "(" + error + ") " + run.Out.Answer);
      Because(run.Out, TPushFailure::Answer, "unreadable answer " + run.Out.Answer);
      return true;
    case TStep::Mark:
      LogPushError(run.Push, error, run.Statement);
      Because(run.Out, TPushFailure::Mark, "the platform took the rows but the mark failed: " + error);
      return true;
  }
  return false;
}

// Writes the outcome of a journaled attempt: the platform's Result and Msg, the HTTP status or
// why no answer was read, the rows marked and the time it took. A failure to write it changes
// nothing of the push (its rows are sent and marked as they are) but is logged and shown by health.
void JournalOutcome(const TPushRun& run) {
  if (run.Out.Batch.empty()) return;
  TJournalRecord outcome;
  outcome.Time = CurrentClock().Now();
  outcome.Record = "outcome";
  outcome.Kind = run.Push.Operation;
  outcome.Batch = run.Out.Batch;
  outcome.Result = run.Out.Result;
  outcome.Msg = run.Out.Msg;
  outcome.HttpStatus = run.Out.HttpStatus;
  outcome.Failure = run.Out.Failure == TPushFailure::Refused ? "" : run.Out.Reason;
  outcome.Marked = run.Out.Marked;
  outcome.Milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - run.Attempted).count();
  try {
    run.Module.Journal().Append(outcome);
  } catch (const std::exception& e) {
    LogWarning(run.Push.Operation + ": the outcome of batch " + outcome.Batch +
               " could not be written to the delivery journal: " + e.what());
  }
}

}  // namespace

std::string RunPush(TVestrelDataModule& module, const TPushKind& push, TPushOutcome* outcome) {
  TPushOutcome local;
  TPushOutcome& out = outcome ? *outcome : local;
  out = TPushOutcome{};
  TPushRun run(module, push, out);
  try {
    RunSteps(run);
  } catch (const std::exception& e) {
    if (!Handled(run, e)) {
      JournalOutcome(run);
      RecordPush(push.Operation, out);
      throw;
    }
  }
  JournalOutcome(run);
  CountRows(push.Operation, out.Accepted() ? out.Sent : 0, out.Marked);
  RecordPush(push.Operation, out);
  return out.Answer;
}

bool PushKindOf(const std::string& operation, TPushKind& kind) {
  for (TPushKind (*make)() : {ProductionInfoKind, CheckReportKind, ProductionDataKind}) {
    TPushKind candidate = make();
    if (SameText(candidate.Operation, operation)) {
      kind = std::move(candidate);
      return true;
    }
  }
  return false;
}

long long CountDue(TVestrelDataModule& module, const TPushKind& push) {
  TOdbcQuery query(module.CorvaneCon_Connection.Odbc());
  query.SetSql(BacklogSql(push, push.ConditionNow()));
  BindParams(query, push);
  query.Open();
  if (query.Eof() || query.Fields().empty()) return 0;
  return std::atoll(query.Fields()[0].Text.c_str());
}

}  // namespace vestrel
