// Rows of the plant tables for push and download tests: a registered project with its orders,
// pots, tasks, tests and samples, written through ODBC into the test's plant database.
#pragma once

#include <string>

#include "config/ProfileFile.h"
#include "dbutil/OdbcQuery.h"
#include "support/PlantDb.h"
#include "sync/PlatformSession.h"

namespace vestrel::test {

// The state the platform operations run in: the clock at 2026-12-15 10:00, the configured account
// plant01/secret, the session's connection on the test's plant database, logged in with token "T".
inline void ReadyForOperations(TPlatformSession& session) {
  TestClock().Set(TDateTime{2026, 12, 15, 10, 0, 0, 0});
  const auto cfg = TestFolder() / "VestrelAutoService.cfg";
  WriteProfileValue(cfg, "Service", "loginId", "plant01");
  WriteProfileValue(cfg, "Service", "passWord", "secret");
  UsePlantDbAsDatabase(session.State());
  session.PlantDb.SetConnectionDefName(kDatabaseDefName);
  session.State().Login().SetTokenAndReachable("T", true);
}

class TPlantRows {
 public:
  explicit TPlantRows(TOdbcConnection& db) : FDb(db) {}

  // A project; isVestrel and regNum may be NULL (std::monostate).
  void Project(const std::string& id, const std::string& name, const std::string& unit, TParamValue regNum,
               TParamValue isVestrel = 1LL) {
    Run("INSERT INTO cpGongChengKH (GCKH_ID,GCKH_MTM,GCKH_编号,GCKH_工程名称,GCKH_施工单位,GCKH_合同号,IsVestrel) "
        "VALUES (:A,'2024-01-01 08:00:00','XM-' || :A,:B,:C,:D,:E)",
        {id, name, unit, regNum, isVestrel});
  }
  // A production order of a project (by name and unit).
  void Order(const std::string& scid, const std::string& name, const std::string& unit, const std::string& grade,
             long long line, TParamValue number) {
    Run("INSERT INTO CiGongKongSC_intf (SCID,工程名称,施工单位,规格标号,UNIT,生产编号) VALUES (:A,:B,:C,:D,:E,:F)",
        {scid, name, unit, grade, line, number});
  }
  void Pot(const std::string& fid, long long pno, const std::string& time, TParamValue flag = TParamValue(),
           const std::string& yield = "2.50") {
    Run("INSERT INTO ciGongKongJL (GKJL_FID,GKJL_PNO,GKJL_ISVESTRELUP,GKJL_生产时间,GKJL_生产盘量) VALUES (:A,:B,:C,:D,:E)",
        {fid, pno, flag, time, yield});
  }
  void Task(const std::string& id, const std::string& project) {
    Run("INSERT INTO cpShengChanRW (SCRW_ID,GCKH_ID) VALUES (:A,:B)", {id, project});
  }
  void Test(const std::string& id, const std::string& task, TParamValue flag, const std::string& grade,
            const std::string& checked, const std::string& changed) {
    Run("INSERT INTO CPPressure (TSK_ID,SCRW_ID,TSK_ISUP,TSK_GGBH,TSK_CXRQ,Tsk_MTM,TSK_FHDBH,TSK_BH,TSK_CCMC,TSK_ZZRQ,"
        "AvgPessure,Conclusion,ConclusionDescribe) VALUES (:A,:B,:C,:D,:E,:F,'FH-' || :A,'BH-' || :A,'150',"
        "'2024-01-02',32.50,'合格','符合')",
        {id, task, flag, grade, checked, changed});
  }
  void Sample(const std::string& id, const std::string& test, long long serial, const std::string& taken,
              TParamValue flag = TParamValue()) {
    Run("INSERT INTO CPPressure_M (TSKM_ID,TSK_ID,IsUpLoad,SerialNo,CollectionDate,CurrentDeformation,"
        "CurrentDisplacement,CurrentForce) VALUES (:A,:B,:C,:D,:E,0.125,1.5,250.5)",
        {id, test, flag, serial, taken});
  }

  void Exec(const std::string& sql) { Run(sql, {}); }

  // The first column of every row, as text, in order.
  std::vector<std::string> Column(const std::string& sql) {
    TOdbcQuery query(FDb);
    query.SetSql(sql);
    query.Open();
    std::vector<std::string> values;
    for (; !query.Eof(); query.Next()) values.push_back(query.Fields()[0].Text);
    return values;
  }

 private:
  void Run(const std::string& sql, const std::vector<TParamValue>& values) {
    TOdbcQuery query(FDb);
    query.SetSql(sql);
    const char* names[] = {"A", "B", "C", "D", "E", "F"};
    for (size_t i = 0; i < values.size(); ++i) query.SetParam(names[i], values[i]);
    query.Execute();
  }
  TOdbcConnection& FDb;
};

}  // namespace vestrel::test
