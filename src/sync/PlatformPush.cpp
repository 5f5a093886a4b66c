#include "sync/PlatformPush.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "config/ConfigFile.h"
#include "dbutil/DbTurn.h"
#include "dbutil/UlmaraCommand.h"
#include "dbutil/UlmaraDB.h"
#include "log/CsvText.h"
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
  }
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
    default:
      return false;
  }
}

std::string WithoutParked(const TPushKind& kind, const std::string& condition, const std::vector<TParkedRow>& parked,
                          TMarkParams& params) {
  std::vector<std::string> terms;
  for (size_t i = 0; i < parked.size(); ++i) {
    const std::vector<TField> key = FieldsOfParked(parked[i].Fields);
    if (key.size() != kind.SelectKeys.size()) continue;  // not written by this kind's push
    std::string term;
    for (size_t k = 0; k < key.size(); ++k) {
      const std::string marker = "Parked" + std::to_string(i) + "K" + std::to_string(k);
      term = CombinAndSql(term, KeyTest(kind.SelectKeys[k], marker, key[k], params));
    }
    terms.push_back(std::move(term));
  }
  if (terms.empty()) return condition;
  // One flat "or" of up to the bound's terms: nested two by two, as OrOfTerms does for a batch,
  // they would overflow the parser of the stand-in's database. A "case" rather than a "not":
  // a row with a NULL in a key column makes a term unknown, and "not unknown" would drop it.
  std::string anyParked;
  for (const std::string& term : terms) anyParked += (anyParked.empty() ? "(" : " or (") + term + ")";
  return CombinAndSql(condition, "case when " + anyParked + " then 1 else 0 end=0");
}

bool LoginLost(const std::string& msg) { return msg.find("用户未登录或已超时") != std::string::npos; }

namespace {

// The steps of one push, in order; a push that ends early is in the step that ended it. Connect
// is also the step while the mark gets its connection.
enum class TStep { Connect, Turn, Parked, Select, Journal, Send, Verdict, Mark };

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
  bool Quarantine = false;  // the kind's parked rows are left out, and a stuck batch is sent in parts
  bool Counted = false;     // its rows are counted in the metrics already (part by part)
  size_t ParkedBefore = 0;  // rows of the kind parked before this push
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

std::string BoundReason(const TPushKind& push) {
  return std::to_string(kParkedBound) + " rows of " + push.Operation +
         " are parked, the most there may be; nothing more is sent until rows are released (--release " +
         push.Operation + " KEY|all)";
}

// With quarantine on, leaves the kind's parked rows out of the condition (their values added to
// params). False, with the reason, when the kind has as many parked rows as it may: it stops.
bool LeaveOutParked(TPushRun& run, std::string& condition, TMarkParams& params) {
  if (!TConfigFile::GetQuarantine()) return true;
  run.Quarantine = true;
  run.Step = TStep::Parked;
  const std::vector<TParkedRow> parked = TParkedRows(run.Module.Journal().Folder()).Read(run.Push.Operation);
  run.ParkedBefore = parked.size();
  run.Step = TStep::Select;
  if (parked.size() >= kParkedBound) {
    Because(run.Out, TPushFailure::Quarantine, BoundReason(run.Push));
    LogWarning(run.Push.Operation + ": nothing sent: " + run.Out.Reason);
    return false;
  }
  condition = WithoutParked(run.Push, condition, parked, params);
  return true;
}

// Keys and payload come from one selection, so the rows marked are exactly the rows sent; its
// window date is today's once the turn is held. False when nothing is due.
bool Select(TPushRun& run) {
  run.Step = TStep::Select;
  std::string condition = run.Push.ConditionNow();
  TMarkParams parked;
  if (!LeaveOutParked(run, condition, parked)) return false;
  run.Statement = SelectionSql(run.Push, condition);
  TOdbcQuery query(run.Module.CorvaneCon_Connection.Odbc());
  query.SetSql(run.Statement);
  BindParams(query, run.Push);
  for (const auto& [marker, value] : parked) query.SetParam(marker, value);
  query.Open();
  run.Rows = DataToJson(query, run.Push.KeyColumns, [&](const std::vector<TField>& fields) {
    run.Keys.emplace_back(fields.begin(), fields.begin() + static_cast<std::ptrdiff_t>(run.Push.KeyColumns));
  });
  if (run.Keys.empty()) return false;
  run.Out.FirstRow = RowKey(run.Keys.front());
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
  for (const std::vector<TField>& key : run.Keys) attempt.Keys.push_back(RowKey(key));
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
  if (LoginLost(msg)) ClearSentToken(sentToken);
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
  SetStatement(FDCommand1, run.Statement, params);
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

// Sends the selected rows as one batch and marks them when the platform takes them.
void SendBatch(TPushRun& run) {
  std::string sentToken;
  const std::optional<TJson> answer = Send(run, sentToken);
  if (answer && Accepted(run, *answer, sentToken)) Mark(run);
}

// Runs the steps, then writes the outcome to the journal; an error that reaches the caller (see
// Handled) is rethrown after that.
void RunJournaled(TPushRun& run, void (*steps)(TPushRun&));

// Whether the batch is the one the platform kept refusing: it begins with the row of the last
// refusals and was refused that many times in a row (a lost login does not count). While the
// platform refuses every part of it, one push in four sends it in parts again (a part push that
// parks nothing is a refusal too), so a platform refusing everything is not asked row by row on
// every call.
bool Stuck(const TPushRun& run) {
  const TPushRecord record = PushRecord(run.Push.Operation);
  return run.Quarantine && record.RefusedFirstRow == run.Out.FirstRow && record.RefusedInARow >= kStuckAfter &&
         (record.RefusedInARow - kStuckAfter) % (kStuckAfter + 1) == 0;
}

// Parks a row the platform refused on its own, with its answer, in the parked list and the
// journal. False, with the reason, when the kind's parked rows are at their bound. Throws
// EJournalError when the list cannot be written.
bool ParkRow(TPushRun& run, const std::vector<TField>& key, const TPushOutcome& part, std::string& bound) {
  run.Step = TStep::Parked;
  if (run.ParkedBefore + run.Out.Parked >= kParkedBound) {
    bound = BoundReason(run.Push);
    return false;
  }
  TParkedRow row;
  row.Time = CurrentClock().Now();
  row.Kind = run.Push.Operation;
  row.Key = RowKey(key);
  row.Fields = ParkedFields(key);
  row.Batch = part.Batch;
  row.Result = part.Result;
  row.Msg = part.Msg;
  TParkedRows(run.Module.Journal().Folder()).Park(row);
  ++run.Out.Parked;
  LogWarning(run.Push.Operation + ": row " + row.Key + " was refused on its own and is parked until released: " + row.Msg);
  TJournalRecord parked;
  parked.Time = row.Time;
  parked.Record = "parked";
  parked.Kind = row.Kind;
  parked.Batch = row.Batch;
  parked.Keys = {row.Key};
  parked.Result = row.Result;
  parked.Msg = row.Msg;
  try {
    run.Module.Journal().Append(parked);
  } catch (const std::exception& e) {
    LogWarning(run.Push.Operation + ": the parking of row " + row.Key + " could not be written to the delivery journal: " +
               e.what());
  }
  return true;
}

// Ends a push that sent a batch in parts with rows refused on their own left unparked (the
// bound reached, or the list not written): the rows taken are marked, the others are sent again
// by the next push, and the caller hears both in the platform's answer to the rows it took.
void SayNotParked(TPushRun& run, size_t notParked, const std::string& why) {
  Because(run.Out, TPushFailure::Parking,
          std::to_string(std::max(0LL, run.Out.Marked)) + " rows taken and marked, but " + std::to_string(notParked) +
              " rows the platform refused on their own could not be parked and are sent again with the next push: " +
              why);
  LogError(run.Push.Operation + ": " + run.Out.Reason);
  if (const std::optional<TJson> taken = ParseJson(run.Out.Answer); taken && taken->IsObject()) {
    TJson answer = TJson::Object();
    for (const auto& [name, value] : taken->Members()) {
      answer.Add(name, name == "Msg" ? TJson::String(MemberText(value) + "；另有" + std::to_string(notParked) +
                                                     "条记录被平台拒收且无法暂停，下次仍会发送（见日志）")
                                     : value);
    }
    answer.Add("Marked", TJson::Number(std::to_string(std::max(0LL, run.Out.Marked))));
    answer.Add("NotParked", TJson::Number(std::to_string(notParked)));
    run.Out.Answer = WriteCompactJson(answer);
  }
}

// A row the platform refused on its own: where it stands in the batch, the answer, and how many
// parts had been sent when it was refused.
struct TRefusedAlone {
  size_t Row = 0;
  TPushOutcome Answer;
  size_t At = 0;
};

// Parks the rows refused on their own before the platform's last take (a refusal after it may
// be the platform's own: it is sent again), while the bound allows. False when the push ended
// with rows left unparked.
bool ParkRows(TPushRun& run, const std::vector<std::vector<TField>>& keys, const std::vector<TRefusedAlone>& refused,
              size_t lastTake) {
  std::vector<const TRefusedAlone*> park;
  for (const TRefusedAlone& r : refused) {
    if (r.At < lastTake) park.push_back(&r);
  }
  for (size_t i = 0; i < park.size(); ++i) {
    std::string bound;
    try {
      if (ParkRow(run, keys[park[i]->Row], park[i]->Answer, bound)) continue;
    } catch (const EJournalError& e) {
      bound = e.what();
    }
    SayNotParked(run, park.size() - i, bound);
    return false;
  }
  return true;
}

// How many parts of a batch of n rows a push sends in a row while the platform takes none of
// them: a part down to its first row alone, and a few more for a second refused row. A platform
// refusing every part (from the start, or from an outage midway) is not asked for all of them.
size_t PartsBeforeATake(size_t n) {
  size_t depth = 0;
  while ((size_t{1} << depth) < n) ++depth;
  return depth + 4;
}

// Finds the rows of a batch the platform kept refusing: sends ever smaller parts of it, the
// first part first, marks exactly the rows of every part it takes and parks each row it refuses
// on its own. Every part is an attempt of its own in the journal. A row is parked only when the
// platform took some other part after refusing it in this push: a platform that takes nothing
// refuses for a reason of its own, not a row's (an outage refuses a single due row too), and the
// push ends refused, parking nothing. After PartsBeforeATake parts in a row without a take the
// push stops sending parts; the rows not sent stay due. Another failure of a part (a lost login,
// no answer, a failed mark) ends the push with it.
void SendInParts(TPushRun& run) {
  LogWarning(run.Push.Operation + ": the platform refused the batch beginning with row " + run.Out.FirstRow + " " +
             std::to_string(kStuckAfter) + " times in a row; sending it in parts to find the rows it refuses");
  const std::vector<std::vector<TField>> keys = std::move(run.Keys);
  const std::vector<TJson> rows = run.Rows.Items();
  std::vector<std::pair<size_t, size_t>> parts{{0, keys.size()}};  // a stack: the first part on top
  std::vector<TRefusedAlone> refused;
  std::string lastTaken;
  size_t sent = 0, lastTake = 0;  // parts sent, and how many when the platform last took one
  const size_t patience = PartsBeforeATake(keys.size());
  run.Counted = true;  // each part counts its own rows
  run.Out.Sent = keys.size();
  run.Out.Marked = 0;
  while (!parts.empty() && sent - lastTake < patience) {
    const auto [begin, end] = parts.back();
    parts.pop_back();
    run.Step = TStep::Send;  // a part's error that reaches the caller ends the push as the send's
    TPushOutcome result;
    TPushRun part(run.Module, run.Push, result);
    part.Keys.assign(keys.begin() + static_cast<std::ptrdiff_t>(begin), keys.begin() + static_cast<std::ptrdiff_t>(end));
    part.Rows = TJson::Array();
    for (size_t i = begin; i < end; ++i) part.Rows.Push(rows[i]);
    ++sent;
    try {
      RunJournaled(part, SendBatch);
    } catch (const std::exception&) {
      run.Out.HttpStatus = result.HttpStatus;
      throw;
    }
    CountRows(run.Push.Operation, result.Accepted() ? part.Keys.size() : 0, result.Marked);
    run.Out.HttpStatus = result.HttpStatus;
    run.Out.Answer = result.Answer;
    run.Out.Msg = result.Msg;
    const bool refusedPart = result.Refused() && !LoginLost(result.Msg);
    if (result.Failure == TPushFailure::None) {
      lastTake = sent;
      lastTaken = result.Answer;
      run.Out.Marked += std::max(0LL, result.Marked);
    } else if (refusedPart && end - begin > 1) {
      const size_t middle = begin + (end - begin) / 2;
      parts.emplace_back(middle, end);
      parts.emplace_back(begin, middle);
    } else if (refusedPart) {
      refused.push_back({begin, result, sent});
    } else {
      if (lastTake > 0) {
        run.Out.Answer = lastTaken;
        if (!ParkRows(run, keys, refused, lastTake)) return;
        run.Out.Answer = result.Answer;
      }
      if (result.Refused()) run.Out.Result = result.Result;
      Because(run.Out, result.Failure, result.Reason);
      return;
    }
  }
  if (lastTake == 0) {
    run.Out.Result = refused.empty() ? std::nullopt : refused.back().Answer.Result;
    run.Out.Marked = -1;
    Because(run.Out, TPushFailure::Refused,
            "refused by the platform: every part sent (" + std::to_string(sent) + "), down to a row on its own, and "
            "no other row of the kind taken; a refusal of the rows at large, not of one row, so nothing is parked: " +
                run.Out.Msg);
    LogWarning(run.Push.Operation + ": " + run.Out.Reason);
    return;
  }
  run.Out.Answer = lastTaken;  // what the caller hears: the platform took rows
  if (!ParkRows(run, keys, refused, lastTake)) return;
  run.Out.Result = 0;  // the rows taken are marked, those refused on their own parked
  const size_t left = keys.size() - static_cast<size_t>(std::max(0LL, run.Out.Marked)) - run.Out.Parked;
  LogInfo(run.Push.Operation + ": the batch sent in parts: " + std::to_string(run.Out.Marked) + " rows marked, " +
          std::to_string(run.Out.Parked) + " parked" +
          (left > 0 ? ", " + std::to_string(left) + " left for the next push (the platform stopped taking parts)"
                    : std::string()));
}

void RunSteps(TPushRun& run) {
  THeldTurn turn;
  if (!PassGate(run) || !TakeTurn(run, turn) || !Select(run)) return;
  if (Stuck(run)) {
    SendInParts(run);
  } else {
    SendBatch(run);
  }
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
    case TStep::Parked:
      LogError(run.Push.Operation + ": the parked rows cannot be read or written: " + error);
      Because(run.Out, TPushFailure::Quarantine, "the parked rows cannot be read or written: " + error);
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

void RunJournaled(TPushRun& run, void (*steps)(TPushRun&)) {
  try {
    steps(run);
  } catch (const std::exception& e) {
    if (!Handled(run, e)) {
      JournalOutcome(run);
      throw;
    }
  }
  JournalOutcome(run);
}

}  // namespace

std::string RunPush(TVestrelDataModule& module, const TPushKind& push, TPushOutcome* outcome) {
  TPushOutcome local;
  TPushOutcome& out = outcome ? *outcome : local;
  out = TPushOutcome{};
  TPushRun run(module, push, out);
  try {
    RunJournaled(run, RunSteps);
  } catch (const std::exception&) {
    RecordPush(push.Operation, out);
    throw;
  }
  if (!run.Counted) CountRows(push.Operation, out.Accepted() ? out.Sent : 0, out.Marked);
  RecordPush(push.Operation, out);
  return out.Answer;
}

long long CountDue(TVestrelDataModule& module, const TPushKind& push) {
  std::string condition = push.ConditionNow();
  TMarkParams parked;
  if (TConfigFile::GetQuarantine()) {
    condition = WithoutParked(push, condition, TParkedRows(module.Journal().Folder()).Read(push.Operation), parked);
  }
  TOdbcQuery query(module.CorvaneCon_Connection.Odbc());
  query.SetSql(BacklogSql(push, condition));
  BindParams(query, push);
  for (const auto& [marker, value] : parked) query.SetParam(marker, value);
  query.Open();
  if (query.Eof() || query.Fields().empty()) return 0;
  return std::atoll(query.Fields()[0].Text.c_str());
}

}  // namespace vestrel
