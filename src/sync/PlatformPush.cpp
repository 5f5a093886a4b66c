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

void LogPushError(const TPushKind& push, const std::function<void(const std::string&, const std::string&)>& own,
                  const std::string& error, const std::string& statement) {
  if (own) {
    own(error, statement);
  } else {
    LogError("!" + push.Operation + "=" + error);
  }
}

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

void ComposeKeyMark(TOdbcQuery& command, const std::string& table, const std::string& assignment,
                    const std::string& keyColumn, const std::vector<std::vector<TField>>& keys) {
  TMarkParams params;
  std::vector<std::string> terms;
  for (size_t i = 0; i < keys.size(); ++i) {
    terms.push_back(KeyTest(keyColumn, keyColumn + std::to_string(i), keys[i][0], params));
  }
  SetMark(command, CombinUpdateSql(table, assignment, OrOfTerms(terms)), params);
}

namespace {

// Why a push ended early, in words and by kind.
void Because(TPushOutcome& out, const char* kind, std::string reason) {
  out.ReasonKind = kind;
  out.Reason = std::move(reason);
}

// The kind's turn while a push holds it: this process's lock of the kind, then the database's.
struct THeldTurn {
  std::unique_lock<std::timed_mutex> Local;
  std::unique_ptr<TDbTurn> Database;
};

// Takes the kind's turn. It is the database's, so a drain beside the service and a second
// installation queue too; the wait ends after the module's TurnWait, or when a stop of the program
// begins. False, with the outcome's reason set (and a WARNING naming the holder for a turn kept
// elsewhere), when the turn was not had.
bool TakeTurn(TVestrelDataModule& module, const TPushKind& push, THeldTurn& held, TPushOutcome& out) {
  const std::chrono::milliseconds wait = module.Timeouts().TurnWait;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  held.Local = std::unique_lock<std::timed_mutex>(PushTurn(push.Operation), std::defer_lock);
  std::string holder = "another request of this process";
  bool locked = false;
  while (!locked && std::chrono::steady_clock::now() < deadline && !PlatformCallsRefused()) {
    locked = held.Local.try_lock_for(std::chrono::milliseconds(100));
  }
  if (locked) {
    holder.clear();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    try {
      held.Database = TDbTurn::Take(module.CorvaneCon_Connection.Odbc(), "Vestrel." + push.Operation,
                                    std::max(left, std::chrono::milliseconds(0)), TurnTaker(), holder,
                                    PlatformCallsRefused);
    } catch (const std::exception& e) {
      LogPushError(push, push.LogSelectionError, e.what(), "");
      Because(out, "database", std::string("the turn could not be taken: ") + e.what());
      return false;
    }
  }
  if (held.Database) return true;
  if (PlatformCallsRefused()) {
    Because(out, "transport", "the program is stopping");
  } else {
    Because(out, "turn", TurnBusyReason(push, wait, holder));
    LogWarning(push.Operation + ": nothing sent: " + out.Reason);
  }
  return false;
}

std::string RunPushOnce(TVestrelDataModule& module, const TPushKind& push, TPushOutcome& out) {
  if (!PassesReachabilityGate()) {
    Because(out, "gate", "the platform is taken as unreachable until a heartbeat or login succeeds");
    return "";
  }
  if (!module.CheckDB(module.CorvaneCon_Connection)) {
    Because(out, "database", "the plant database cannot be reached");
    return "";
  }

  // Calls of one kind take turns, each selecting afresh once the one before has marked its rows:
  // two at once would send the same rows, and the platform is an authority's record.
  THeldTurn turn;
  if (!TakeTurn(module, push, turn, out)) return "";

  // Keys and payload come from one selection, so the rows marked are exactly the rows sent.
  std::vector<std::vector<TField>> keys;
  TJson rows;
  std::string selection;
  try {
    selection = push.Selection();
    TOdbcQuery query(module.CorvaneCon_Connection.Odbc());
    query.SetSql(selection);
    if (push.BindSelection) push.BindSelection(query);
    query.Open();
    rows = DataToJson(query, push.KeyColumns, [&](const std::vector<TField>& fields) {
      keys.emplace_back(fields.begin(), fields.begin() + static_cast<std::ptrdiff_t>(push.KeyColumns));
    });
  } catch (const std::exception& e) {
    LogPushError(push, push.LogSelectionError, e.what(), selection);
    Because(out, "selection", std::string("the selection failed: ") + e.what());
    return "";
  }
  if (keys.empty()) return "";
  out.Sent = keys.size();
  for (const TField& key : keys.front()) out.FirstRow += (out.FirstRow.empty() ? "" : "|") + key.Text;

  TJson payload = TJson::Object();
  payload.Add("total", TJson::Number(std::to_string(keys.size())));
  payload.Add("msg", TJson::String(""));
  payload.Add("rows", std::move(rows));

  TPlatformRequest request;
  request.Operation = push.Operation;
  request.ReadTimeout = module.Timeouts().Read;
  module.AcquireToken();
  const std::string sentToken = AToken();
  request.Add("token", sentToken);
  request.Add("data", WriteCompactJson(payload));
  TPlatformAnswer answer;
  try {
    answer = module.Transport().Post(request);  // a transport failure escapes
  } catch (const std::exception& e) {
    Because(out, "transport", e.what());
    throw;
  }
  std::optional<TJson> object;
  try {
    object = UnwrapAnswer(answer);  // JSON but no object escapes
  } catch (const std::exception& e) {
    Because(out, "answer", e.what());
    throw;
  }
  if (!object) {
    Because(out, "answer", "the platform's answer was no JSON (HTTP " + std::to_string(answer.Status) + ")");
    return "";
  }
  const std::string answerText = WriteCompactJson(*object);

  std::string msg;
  int result = 0;
  try {
    msg = RequiredMemberText(*object, "Msg");
    result = ResultOf(*object);
  } catch (const std::exception& e) {
    // Not an answer the platform gives; without a readable Result nothing counts as accepted.
    LogError(push.FailText + "(" + e.what() + ") " + answerText);
    Because(out, "answer", "unreadable answer " + answerText);
    return answerText;
  }
  if (result != 0) {
    if (msg.find("用户未登录或已超时") != std::string::npos) ClearSentToken(sentToken);
    LogInfo(push.FailText + msg);
    Because(out, "refused", "refused by the platform (Result " + std::to_string(result) + "): " + msg);
    out.Refused = true;
    out.RefusedMsg = msg;
    return answerText;
  }
  out.Accepted = true;

  TOdbcQuery FDCommand1(module.CorvaneCon_Connection.Odbc());
  try {
    push.ComposeMark(FDCommand1, keys);
    const long long changed = FDCommand1.Execute();
    out.Marked = changed;
    LogInfo(push.OkText);
    // The platform took the rows, so the success line stays; a mark that found fewer (or more)
    // rows than were sent is worth a look in the plant database.
    if (changed >= 0 && static_cast<size_t>(changed) != keys.size()) {
      LogWarning(push.Operation + ": the report mark changed " + std::to_string(changed) + " rows for " +
                 std::to_string(keys.size()) + " rows sent");
    }
  } catch (const std::exception& e) {
    LogPushError(push, push.LogMarkError, e.what(), FDCommand1.Sql());
    Because(out, "mark", std::string("the platform took the rows but the mark failed: ") + e.what());
  }
  return answerText;
}

}  // namespace

std::string RunPush(TVestrelDataModule& module, const TPushKind& push, TPushOutcome* outcome) {
  TPushOutcome local;
  TPushOutcome& out = outcome ? *outcome : local;
  out = TPushOutcome{};
  try {
    std::string answer = RunPushOnce(module, push, out);
    CountRows(push.Operation, out.Accepted ? out.Sent : 0, out.Marked);
    RecordPush(push.Operation, out);
    return answer;
  } catch (const std::exception& e) {
    if (out.Reason.empty()) out.Reason = e.what();
    if (out.ReasonKind.empty()) out.ReasonKind = "database";  // reopening the connection failed
    RecordPush(push.Operation, out);
    throw;
  }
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
  query.SetSql(push.Backlog());
  if (push.BindSelection) push.BindSelection(query);
  query.Open();
  if (query.Eof() || query.Fields().empty()) return 0;
  return std::atoll(query.Fields()[0].Text.c_str());
}

}  // namespace vestrel
