/*
 * Downloads the platform's contracts for a date range and stores their projects in the plant
 * database. GetContractList checks the login state, posts the request, unwraps the answer and
 * walks contracts and their projects, passing each project to WriteProject, which updates a
 * matching row or inserts a new one. The answer's JSON goes back to the caller separately from the
 * database work, so a returned text does not prove that the projects were written.
 */
#include "dbutil/RowsToJson.h"
#include "dbutil/StatementText.h"
#include "log/Logger.h"
#include "os/Clock.h"
#include "sync/PlatformSession.h"

namespace vestrel {
namespace {

// A member text holding "null" anywhere counts as no value (a JSON null among them).
std::string NullRule(const std::string& text) { return text.find("null") == std::string::npos ? text : ""; }

// Returns the same element it was given, so calls can wrap an access; the exception for a
// non-object ends the whole download, not just that element.
const TJson& ObjectItem(const TJson& item, const char* what) {
  if (!item.IsObject()) throw EPlatformError(std::string("An element of \"") + what + "\" is not an object");
  return item;
}

// The first element when the member is an array, else none (a missing member is an error).
const std::vector<TJson>& ArrayMember(const TJson& object, const char* name) {
  // Static because the function returns a reference, which must outlive the call.
  static const std::vector<TJson> none;
  const TJson* member = object.Find(name);
  if (!member) throw EPlatformError(std::string("Member \"") + name + "\" not found");
  return member->Kind() == TJson::TKind::Array ? member->Items() : none;
}

}  // namespace

// Returns an empty text when a gate stops the call, the answer unwraps to nothing, or an error
// comes before the answer is accepted. A non-zero result is returned as JSON without writing
// anything.
std::string TPlatformSession::GetContractList(const std::string& startDate, const std::string& endDate) {
  if (!PassesReachabilityGate(FState.Login())) return "";
  if (!FLogsIn && FState.Login().Token().empty()) return "";  // the heartbeat logs in again
  std::string body;
  std::string resultText;
  try {
    TPlatformRequest request;
    request.Operation = "GETContractList";
    request.ReadTimeout = FTimeouts.Read;
    // Comes before the token is read, so the request carries the token this call leaves in the
    // login state.
    AcquireToken();
    request.Add("token", FState.Login().Token());
    request.Add("startDate", startDate);
    request.Add("endDate", endDate);
    const TPlatformAnswer answer = FTransport->Post(request);
    body = answer.Body;
    const std::optional<TJson> object = UnwrapAnswer(answer);
    if (!object) return "";
    if (ResultOf(*object) != 0) return WriteCompactJson(*object);
    // Read before resultText is set, so an exception here still returns an empty text.
    const int total = IntegerMemberOf(*object, "total");
    // From here on the answer is the caller's, whatever a later step finds wrong with it.
    resultText = WriteCompactJson(*object);
    const std::vector<TJson>& rows = ArrayMember(*object, "rows");
    // Both must hold: a total of 0 writes nothing even when rows are present.
    if (total > 0 && !rows.empty()) {
      LogInfo("GetContractList OK");
      for (const TJson& item : rows) {
        const TJson& contract = ObjectItem(item, "rows");
        // Number and date belong to the contract, so they are read once and copied into each of
        // its projects.
        const std::string regNum = NullRule(RequiredMemberText(contract, "RegNum"));
        const std::string turningOverDate = RequiredMemberText(contract, "TurningOverDate");
        for (const TJson& projectItem : ArrayMember(contract, "QualityProjectInfoList")) {
          const TJson& project = ObjectItem(projectItem, "QualityProjectInfoList");
          TProject written;
          written.Name = RequiredMemberText(project, "ProjectName");
          written.Code = RequiredMemberText(project, "ProjectCode");
          written.Address = NullRule(RequiredMemberText(project, "ProjectAddress"));
          written.ConstructionUnit = NullRule(RequiredMemberText(project, "ConstructionUnit"));
          written.RegNum = regNum;
          written.TurningOverDate = turningOverDate;
          // Written as the walk goes on, so projects ahead of a malformed element have already
          // been handed to the database when the exception ends the loop.
          WriteProject(written);
        }
      }
      LogInfo("GetContractList End");
    }
    return resultText;
  } catch (const std::exception& e) {
    const TNetworkFailure failure =
        LogNetworkFailure(e, "!GetContractList=" + std::string(e.what()) + " =" + body);
    // A failure classed as Other leaves the reachable flag as it was.
    if (failure != TNetworkFailure::Other) FState.Login().SetReachable(false);
    return resultText;
  }
}

// Looks for an existing key first, then runs one insert-or-update batch. Errors in either step are
// logged and not passed on, so one bad project does not stop those after it.
void TPlatformSession::WriteProject(const TProject& project) {
  if (!ReopenIfClosed(PlantDb)) return;  // an error of reopening ends the download

  std::string key;
  // Matches on all four of contract number, name, construction unit and code; Nolock avoids
  // waiting for writers but may read uncommitted rows.
  const std::string lookup = SelectSql(
      "*", "cpGongChengKH with(Nolock)",
      "GCKH_合同号=:GCKH_合同号 and GCKH_工程名称=:GCKH_工程名称 and GCKH_施工单位=:GCKH_施工单位 and GCKH_编号=:GCKH_编号",
      "");
  try {
    TOdbcQuery query(PlantDb.Odbc());
    query.SetSql(lookup);
    query.SetParam("GCKH_合同号", project.RegNum);
    query.SetParam("GCKH_工程名称", project.Name);
    query.SetParam("GCKH_施工单位", project.ConstructionUnit);
    query.SetParam("GCKH_编号", project.Code);
    query.Open();
    if (!query.Eof()) {
      if (const TField* id = query.FindField("GCKH_ID")) key = id->Text;
    }
  } catch (const std::exception& e) {
    // Without a key from the lookup the write goes on with a new one: the batch still updates a
    // row of the same name and construction unit instead of inserting a second.
    LogError("!" + std::string(e.what()) + "=" + lookup);
  }
  // A new key takes effect only on insert: when the batch finds the row by name and construction
  // unit, the update leaves that row's own GCKH_ID alone.
  if (key.empty()) key = GenerateGUID();

  // Shared by the existence test and the update, so both judge the same rows. The "or" can match
  // several, for example one by key and another by name and unit, and all of them are updated.
  const std::string where = "GCKH_ID=:GCKH_ID or (GCKH_工程名称=:GCKH_工程名称 and GCKH_施工单位=:GCKH_施工单位)";
  // Declared outside the try so the catch can log its statement.
  TOdbcQuery upsertCommand(PlantDb.Odbc());
  try {
    const std::string exists = ExistsSql("cpGongChengKH", where);
    const std::string insert = InsertSql(
        "cpGongChengKH",
        "GCKH_ID, GCKH_MTM,GCKH_编号, GCKH_建档日期, GCKH_工程名称, GCKH_施工单位,GCKH_施工地点, GCKH_运输距离, "
        "GCKH_合同号,GCKH_合同单位,GCKH_工程状态,GCKH_要求资料,GCKH_DEL,GCKH_FROM,GCKH_工程类型,GCKH_备注,ISVESTREL",
        ":GCKH_ID,:GCKH_MTM,:GCKH_编号,:GCKH_建档日期,:GCKH_工程名称,:GCKH_施工单位,:GCKH_施工地点,:GCKH_运输距离,"
        ":GCKH_合同号,:GCKH_合同单位,:GCKH_工程状态,:GCKH_要求资料,:GCKH_DEL,:GCKH_FROM,:GCKH_工程类型,:GCKH_备注,"
        ":ISVESTREL");
    // Sets only what the platform supplies; the record date, state, distance and the other
    // inserted columns keep their values in an existing row.
    const std::string update = UpdateSql(
        "cpGongChengKH",
        "GCKH_工程名称=:GCKH_工程名称,GCKH_施工单位=:GCKH_施工单位,GCKH_合同号=:GCKH_合同号,GCKH_施工地点=:GCKH_施工地点,"
        "GCKH_编号=:GCKH_编号,ISVESTREL=:ISVESTREL",
        where);
    upsertCommand.SetSql("if not exists(" + exists + ") " + insert + " else " + update);
    upsertCommand.SetParam("GCKH_ID", key);
    upsertCommand.SetParam("GCKH_MTM", FormatDateTime(FState.Clock().Now()));
    upsertCommand.SetParam("GCKH_建档日期", NormalizedDateTime(project.TurningOverDate));
    upsertCommand.SetParam("GCKH_工程类型", std::string("民建"));
    upsertCommand.SetParam("GCKH_备注", std::string());
    upsertCommand.SetParam("ISVESTREL", 1LL);
    upsertCommand.SetParam("GCKH_工程名称", project.Name);
    upsertCommand.SetParam("GCKH_施工单位", project.ConstructionUnit);
    upsertCommand.SetParam("GCKH_合同号", project.RegNum);
    upsertCommand.SetParam("GCKH_施工地点", project.Address);
    upsertCommand.SetParam("GCKH_编号", project.Code);
    // GetContractList does not fill distance, contract unit, state, papers, deleted or from, so
    // these carry TProject's initial values and reach only a new row.
    upsertCommand.SetParam("GCKH_运输距离", static_cast<long long>(project.Distance));
    upsertCommand.SetParam("GCKH_合同单位", project.ContractUnit);
    upsertCommand.SetParam("GCKH_工程状态", static_cast<long long>(project.State));
    upsertCommand.SetParam("GCKH_要求资料", project.RequiresPapers);
    upsertCommand.SetParam("GCKH_DEL", project.Deleted);
    upsertCommand.SetParam("GCKH_FROM", static_cast<long long>(project.From));
    upsertCommand.Execute();
  } catch (const std::exception& e) {
    LogInfo("!" + std::string(e.what()) + "=" + upsertCommand.Sql());
  }
}

}  // namespace vestrel
