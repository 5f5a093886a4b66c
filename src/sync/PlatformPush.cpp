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

std::string RunPushOnce(TVestrelDataModule& module, const TPushKind& push, TPushOutcome& out) {
  if (!PassesReachabilityGate()) {
    out.Reason = "the platform is taken as unreachable until a heartbeat or login succeeds";
    out.ReasonKind = "gate";
    return "";
  }
  if (!module.CheckDB(module.CorvaneCon_Connection)) {
    out.Reason = "the plant database cannot be reached";
    out.ReasonKind = "database";
    return "";
  }

  // Calls of one kind take turns, each selecting afresh once the one before has marked its rows:
  // two at once would send the same rows, and the platform is an authority's record. The turn is
  // the database's, so a drain beside the service and a second installation queue too.
  const std::chrono::milliseconds wait = module.Timeouts().TurnWait;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::unique_lock<std::timed_mutex> turn(PushTurn(push.Operation), std::defer_lock);
  std::unique_ptr<TDbTurn> dbTurn;
  std::string holder = "another request of this process";
  // A stop of the program ends the wait: nothing is sent once it has begun.
  bool locked = false;
  while (!locked && std::chrono::steady_clock::now() < deadline && !PlatformCallsRefused()) {
    locked = turn.try_lock_for(std::chrono::milliseconds(100));
  }
  if (locked) {
    holder.clear();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    try {
      dbTurn = TDbTurn::Take(module.CorvaneCon_Connection.Odbc(), "Vestrel." + push.Operation,
                             std::max(left, std::chrono::milliseconds(0)), TurnTaker(), holder, PlatformCallsRefused);
    } catch (const std::exception& e) {
      LogPushError(push, push.LogSelectionError, e.what(), "");
      out.Reason = std::string("the turn could not be taken: ") + e.what();
      out.ReasonKind = "database";
      return "";
    }
  }
  if (!dbTurn && PlatformCallsRefused()) {
    out.Reason = "the program is stopping";
    out.ReasonKind = "transport";
    return "";
  }
  if (!dbTurn) {
    out.TurnBusy = true;
    out.Reason = TurnBusyReason(push, wait, holder);
    out.ReasonKind = "turn";
    LogWarning(push.Operation + ": nothing sent: " + out.Reason);
    return "";
  }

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
    out.Reason = std::string("the selection failed: ") + e.what();
    out.ReasonKind = "selection";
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
    out.Reason = e.what();
    out.ReasonKind = "transport";
    throw;
  }
  std::optional<TJson> object;
  try {
    object = UnwrapAnswer(answer);  // JSON but no object escapes
  } catch (const std::exception& e) {
    out.Reason = e.what();
    out.ReasonKind = "answer";
    throw;
  }
  if (!object) {
    out.Reason = "the platform's answer was no JSON (HTTP " + std::to_string(answer.Status) + ")";
    out.ReasonKind = "answer";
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
    out.Reason = "unreadable answer " + answerText;
    out.ReasonKind = "answer";
    return answerText;
  }
  if (result != 0) {
    if (msg.find("用户未登录或已超时") != std::string::npos) ClearSentToken(sentToken);
    LogInfo(push.FailText + msg);
    out.Reason = "refused by the platform (Result " + std::to_string(result) + "): " + msg;
    out.ReasonKind = "refused";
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
    out.Reason = std::string("the platform took the rows but the mark failed: ") + e.what();
    out.ReasonKind = "mark";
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
