#include "sync/PlatformPush.h"

#include "config/ConfigFile.h"
#include "dbutil/UlmaraCommand.h"
#include "dbutil/UlmaraDB.h"
#include "log/Logger.h"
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

}  // namespace

std::string OrOfTerms(const std::vector<std::string>& terms) {
  std::string condition;
  for (const std::string& term : terms) condition = CombinOrSql(condition, term);
  return condition;
}

void ComposeKeyMark(TOdbcQuery& command, const std::string& table, const std::string& assignment,
                    const std::string& keyColumn, const std::vector<std::vector<TField>>& keys) {
  std::vector<std::string> terms;
  for (size_t i = 0; i < keys.size(); ++i) terms.push_back(keyColumn + "=:" + keyColumn + std::to_string(i));
  command.SetSql(CombinUpdateSql(table, assignment, OrOfTerms(terms)));
  for (size_t i = 0; i < keys.size(); ++i) command.SetParam(keyColumn + std::to_string(i), keys[i][0].Text);
}

std::string RunPush(TVestrelDataModule& module, const TPushKind& push) {
  if (!PassesReachabilityGate()) return "";
  if (!module.CheckDB(module.CorvaneCon_Connection)) return "";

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
    return "";
  }
  if (keys.empty()) return "";

  TJson payload = TJson::Object();
  payload.Add("total", TJson::Number(std::to_string(keys.size())));
  payload.Add("msg", TJson::String(""));
  payload.Add("rows", std::move(rows));

  TPlatformRequest request;
  request.Operation = push.Operation;
  request.ReadTimeout = module.Timeouts().Read;
  module.AcquireToken();
  request.Add("token", AToken());
  request.Add("data", WriteCompactJson(payload));
  const TPlatformAnswer answer = module.Transport().Post(request);  // a transport failure escapes
  const std::optional<TJson> object = UnwrapAnswer(answer);          // JSON but no object escapes
  if (!object) return "";
  const std::string answerText = WriteCompactJson(*object);

  std::string msg;
  int result = 0;
  try {
    msg = RequiredMemberText(*object, "Msg");
    result = ResultOf(*object);
  } catch (const std::exception& e) {
    // Not an answer the platform gives; without a readable Result nothing counts as accepted.
    LogError(push.FailText + "(" + e.what() + ") " + answerText);
    return answerText;
  }
  if (result != 0) {
    if (msg.find("用户未登录或已超时") != std::string::npos) SetAToken("");
    LogInfo(push.FailText + msg);
    return answerText;
  }

  TOdbcQuery FDCommand1(module.CorvaneCon_Connection.Odbc());
  try {
    push.ComposeMark(FDCommand1, keys);
    FDCommand1.Execute();
    LogInfo(push.OkText);
  } catch (const std::exception& e) {
    LogPushError(push, push.LogMarkError, e.what(), FDCommand1.Sql());
  }
  return answerText;
}

}  // namespace vestrel
