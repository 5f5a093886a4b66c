#include "PlantSchema.h"

#include <filesystem>
#include <random>

#include "dbutil/DatabaseConfig.h"
#include "dbutil/OdbcQuery.h"
#include "dbutil/OdbcError.h"
#include "dbutil/StatementText.h"
#include "os/ExePath.h"

namespace vestrel::plant {

const std::vector<std::string>& PlantSchemaStatements() {
  // varchar → text, int/bigint → integers, decimal → exact decimals, datetime/date/bit as named:
  // the ODBC driver reports each as SQL Server reports the plant's columns. NOCASE stands in for
  // the plant's case-insensitive collation.
  static const std::vector<std::string> statements = {
      "CREATE TABLE cpGongChengKH ("
      "GCKH_ID varchar(38) COLLATE NOCASE NOT NULL PRIMARY KEY,"
      "GCKH_MTM datetime,"
      "GCKH_编号 varchar(50) COLLATE NOCASE,"
      "GCKH_建档日期 datetime,"
      "GCKH_工程名称 varchar(200) COLLATE NOCASE,"
      "GCKH_施工单位 varchar(200) COLLATE NOCASE,"
      "GCKH_施工地点 varchar(200) COLLATE NOCASE,"
      "GCKH_运输距离 int,"
      "GCKH_合同号 varchar(50) COLLATE NOCASE,"
      "GCKH_合同单位 varchar(200) COLLATE NOCASE,"
      "GCKH_工程状态 int,"
      "GCKH_要求资料 bit,"
      "GCKH_DEL bit,"
      "GCKH_FROM int,"
      "GCKH_工程类型 varchar(20) COLLATE NOCASE,"
      "GCKH_备注 varchar(500) COLLATE NOCASE,"
      "IsVestrel int)",
      "CREATE INDEX IX_cpGongChengKH_Name ON cpGongChengKH (GCKH_工程名称, GCKH_施工单位)",
      "CREATE TABLE cpShengChanRW ("
      "SCRW_ID varchar(38) COLLATE NOCASE NOT NULL PRIMARY KEY,"
      "GCKH_ID varchar(38) COLLATE NOCASE,"
      "SCRW_任务单号 varchar(50) COLLATE NOCASE)",
      "CREATE TABLE CPPressure ("
      "TSK_ID varchar(38) COLLATE NOCASE NOT NULL PRIMARY KEY,"
      "SCRW_ID varchar(38) COLLATE NOCASE,"
      "TSK_ISUP int,"
      "TSK_GGBH varchar(20) COLLATE NOCASE,"
      "TSK_CXRQ datetime,"
      "Tsk_MTM datetime,"
      "TSK_FHDBH varchar(50) COLLATE NOCASE,"
      "TSK_BH varchar(50) COLLATE NOCASE,"
      "TSK_CCMC varchar(50) COLLATE NOCASE,"
      "TSK_ZZRQ date,"
      "AvgPessure decimal(10,2),"
      "Conclusion varchar(20) COLLATE NOCASE,"
      "ConclusionDescribe varchar(200) COLLATE NOCASE)",
      // No index led by TSK_ISUP: the samples' test of their test's flag is a lookup by TSK_ID, and
      // such an index would let the planner walk every reported test again.
      // Each push walks only its due rows in its order, however many rows were reported before:
      // partial indexes on exactly the flag test the selections write ("isnull(x,0)=...", which
      // the stand-in reads as ifnull), so the reported history is not in them at all.
      "CREATE INDEX IX_CPPressure_Released ON CPPressure (Tsk_MTM, TSK_ID) WHERE ifnull(TSK_ISUP,0)=1",
      "CREATE TABLE CPPressure_M ("
      "TSKM_ID varchar(38) COLLATE NOCASE NOT NULL PRIMARY KEY,"
      "TSK_ID varchar(38) COLLATE NOCASE,"
      "IsUpLoad int,"
      "SerialNo bigint,"
      "CollectionDate datetime,"
      "CurrentDeformation decimal(12,4),"
      "CurrentDisplacement decimal(12,4),"
      "CurrentForce float)",
      // No index on TSK_ID: with one, the planner walks every sample of every reported test (the
      // reported history) and sorts them, instead of the unreported samples in their order.
      "CREATE INDEX IX_CPPressure_M_Due ON CPPressure_M (CollectionDate, TSKM_ID) WHERE ifnull(IsUpLoad,0)=0",
      "CREATE TABLE ciGongKongJL ("
      "GKJL_FID varchar(38) COLLATE NOCASE NOT NULL,"
      "GKJL_PNO int,"
      "GKJL_ISVESTRELUP int,"
      "GKJL_生产时间 datetime,"
      "GKJL_生产盘量 decimal(10,2),"
      "PRIMARY KEY (GKJL_FID, GKJL_PNO))",
      "CREATE INDEX IX_ciGongKongJL_Due ON ciGongKongJL (GKJL_生产时间, GKJL_PNO) WHERE ifnull(GKJL_ISVESTRELUP,0)=0",
      "CREATE TABLE CiGongKongSC_intf ("
      "SCID varchar(38) COLLATE NOCASE NOT NULL PRIMARY KEY,"
      "工程名称 varchar(200) COLLATE NOCASE,"
      "施工单位 varchar(200) COLLATE NOCASE,"
      "规格标号 varchar(20) COLLATE NOCASE,"
      "UNIT int,"
      "生产编号 varchar(50) COLLATE NOCASE)",
  };
  return statements;
}

std::string SqliteConnectionString(const std::string& file, bool create) {
  return "Driver={SQLite3};Database=" + OdbcAttributeValue(SqliteFilePath(file, ExeFolder())) + ";Timeout=10000;" + (create ? "" : "NoCreat=1;");
}

void CreatePlantDatabase(const std::string& file) {
  if (std::filesystem::exists(Utf8ToPath(file))) throw EDatabaseError("Plant database already exists: " + file);
  TOdbcConnection connection(SqliteConnectionString(file, true), 10, TSqlDialect::Sqlite);
  TOdbcQuery query(connection);
  for (const std::string& statement : PlantSchemaStatements()) {
    query.SetSql(statement);
    query.Execute();
  }
}

namespace {

std::string Stamp(const TDateTime& dt) { return FormatDateTime(dt); }

TDateTime DaysBefore(const TDateTime& today, int days, int secondsIntoDay) {
  TDateTime midnight = today;
  midnight.Hour = midnight.Minute = midnight.Second = midnight.Millisecond = 0;
  return AddMillis(midnight, (-static_cast<int64_t>(days) * 86400 + secondsIntoDay) * 1000);
}

}  // namespace

namespace {

const char* const kGrades[] = {"C30", "M7.5", "M2.5", "M40", "C30", "C25", "M10"};
const char* const kUnits[] = {"中建三局第一建设工程有限责任公司", "华东建设集团", "城建五公司", "恒达建筑工程有限公司"};

bool GradeReported(const std::string& grade) { return grade != "M2.5" && grade != "M40"; }

// A pot's report flag by its draw of ten: 0 reported (1), 1-3 NULL, else 0.
TParamValue PotFlag(int draw) {
  if (draw == 0) return TParamValue(1LL);
  if (draw < 4) return TParamValue();
  return TParamValue(0LL);
}

// A test's report flag by its state: 0 not released (0), 1-3 released (1), 4 reported (2), 5 NULL.
TParamValue TestFlag(int state) {
  if (state == 0) return TParamValue(0LL);
  if (state <= 3) return TParamValue(1LL);
  if (state == 4) return TParamValue(2LL);
  return TParamValue();
}

// One seeding: its random numbers (drawn in one fixed order, so a seed always makes the same
// plant), the rows that later rows refer to, and the counts. The steps run in the order declared.
class TSeeder {
 public:
  TSeeder(TOdbcConnection& connection, const TSeedOptions& options)
      : FConnection(connection), FOptions(options), FRandom(options.Seed), FRows(std::max(options.Rows, 1)),
        FOrders(std::max(FRows / 10, 1)) {}

  // Projects 0..rows-1; every 8th plant-only, every 10th registered without a contract number.
  void Projects() {
    TOdbcQuery q(FConnection);
    q.SetSql("INSERT INTO cpGongChengKH (GCKH_ID,GCKH_MTM,GCKH_编号,GCKH_建档日期,GCKH_工程名称,GCKH_施工单位,"
             "GCKH_施工地点,GCKH_运输距离,GCKH_合同号,GCKH_合同单位,GCKH_工程状态,GCKH_要求资料,GCKH_DEL,GCKH_FROM,"
             "GCKH_工程类型,GCKH_备注,IsVestrel) VALUES (:ID,:MTM,:CODE,:FILED,:NAME,:UNIT,:SITE,0,:REGNUM,'',0,1,0,0,"
             "'民建','',:REG)");
    for (int i = 0; i < FRows; ++i) {
      const bool registered = i % 8 != 7;
      const bool hasContract = i % 10 != 9;
      FProjects.push_back({GenerateGUID(), "第" + std::to_string(i + 1) + "号楼工程", kUnits[i % 4], registered && hasContract});
      const TProject& project = FProjects.back();
      q.SetParam("ID", project.Id);
      q.SetParam("MTM", Stamp(DaysBefore(FOptions.Today, 400, 3600 * 9)));
      q.SetParam("CODE", "XM" + std::to_string(100000 + i));
      q.SetParam("FILED", Stamp(DaysBefore(FOptions.Today, 400, 0)));
      q.SetParam("NAME", project.Name);
      q.SetParam("UNIT", project.Unit);
      q.SetParam("SITE", "经开区" + std::to_string(i % 30 + 1) + "号路");
      q.SetParam("REGNUM", hasContract ? TParamValue(std::string("HT-2024-") + std::to_string(1000 + i)) : TParamValue());
      q.SetParam("REG", registered ? TParamValue(1LL) : (i % 16 == 7 ? TParamValue() : TParamValue(0LL)));
      q.Execute();
      if (registered) ++Counts.Projects;
    }
  }

  // Production orders, one per project in turn.
  void Orders() {
    TOdbcQuery q(FConnection);
    q.SetSql("INSERT INTO CiGongKongSC_intf (SCID,工程名称,施工单位,规格标号,UNIT,生产编号) "
             "VALUES (:ID,:NAME,:UNIT,:GRADE,:LINE,:NUM)");
    for (int i = 0; i < FOrders; ++i) {
      const TProject& project = FProjects[static_cast<size_t>(i % FRows)];
      const std::string grade = kGrades[i % 7];
      const bool numbered = i % 13 != 12;
      FOrderIds.push_back(GenerateGUID());
      FOrderDue.push_back(project.Due && numbered && GradeReported(grade));
      q.SetParam("ID", FOrderIds.back());
      q.SetParam("NAME", project.Name);
      q.SetParam("UNIT", project.Unit);
      q.SetParam("GRADE", grade);
      q.SetParam("LINE", static_cast<long long>(i % 3 + 1));
      q.SetParam("NUM", numbered ? TParamValue("SC" + std::to_string(20240000 + i)) : TParamValue(std::string()));
      q.Execute();
    }
  }

  // Pot records spread over the orders: a tenth reported, some outside the six-month window.
  void Pots() {
    TOdbcQuery q(FConnection);
    q.SetSql("INSERT INTO ciGongKongJL (GKJL_FID,GKJL_PNO,GKJL_ISVESTRELUP,GKJL_生产时间,GKJL_生产盘量) "
             "VALUES (:FID,:PNO,:FLAG,:TIME,:YIELD)");
    for (int i = 0; i < FRows; ++i) {
      const auto order = static_cast<size_t>(i % FOrders);
      const int flagPick = Pick(10);
      const int age = i % 20 == 19 ? 200 + Pick(60) : Pick(170);  // some outside the window
      q.SetParam("FID", FOrderIds[order]);
      q.SetParam("PNO", static_cast<long long>(i / FOrders + 1));
      q.SetParam("FLAG", PotFlag(flagPick));
      q.SetParam("TIME", Stamp(DaysBefore(FOptions.Today, age, 6 * 3600 + Pick(14 * 3600))));
      q.SetParam("YIELD", std::to_string(1 + Pick(3)) + "." + std::to_string(Pick(100) / 10 * 10 / 10) + "0");
      q.Execute();
      if (FOrderDue[order] && flagPick != 0 && age < 170) ++Counts.DuePots;
    }
  }

  // Production tasks, one per project.
  void Tasks() {
    TOdbcQuery q(FConnection);
    q.SetSql("INSERT INTO cpShengChanRW (SCRW_ID,GCKH_ID,SCRW_任务单号) VALUES (:ID,:PROJECT,:NUM)");
    for (int i = 0; i < FRows; ++i) {
      FTaskIds.push_back(GenerateGUID());
      q.SetParam("ID", FTaskIds.back());
      q.SetParam("PROJECT", FProjects[static_cast<size_t>(i)].Id);
      q.SetParam("NUM", "RW" + std::to_string(5000 + i));
      q.Execute();
    }
  }

  // One test per task, in six states (not released, released three ways, reported, NULL), each
  // with three samples.
  void TestsAndSamples() {
    TOdbcQuery q(FConnection);
    TOdbcQuery samples(FConnection);
    samples.SetSql("INSERT INTO CPPressure_M (TSKM_ID,TSK_ID,IsUpLoad,SerialNo,CollectionDate,CurrentDeformation,"
                   "CurrentDisplacement,CurrentForce) VALUES (:ID,:TEST,:FLAG,:NO,:TIME,:DEF,:DISP,:FORCE)");
    q.SetSql("INSERT INTO CPPressure (TSK_ID,SCRW_ID,TSK_ISUP,TSK_GGBH,TSK_CXRQ,Tsk_MTM,TSK_FHDBH,TSK_BH,TSK_CCMC,"
             "TSK_ZZRQ,AvgPessure,Conclusion,ConclusionDescribe) VALUES (:ID,:TASK,:FLAG,:GRADE,:CHECKED,:MTM,:NOTE,"
             ":BLOCK,'150*150*150',:FORMED,:AVG,'合格','符合设计要求')");
    for (int i = 0; i < FRows; ++i) {
      const auto k = static_cast<size_t>(i);
      const std::string testId = GenerateGUID();
      const std::string grade = kGrades[i % 7];
      const int state = i % 6;  // 0: not released, 1-3: released, 4: reported, 5: NULL
      const int age = i % 17 == 16 ? 200 + Pick(60) : 28 + Pick(140);
      q.SetParam("ID", testId);
      q.SetParam("TASK", FTaskIds[k]);
      q.SetParam("FLAG", TestFlag(state));
      q.SetParam("GRADE", grade);
      q.SetParam("CHECKED", Stamp(DaysBefore(FOptions.Today, age, 10 * 3600 + Pick(3600))));
      q.SetParam("MTM", Stamp(DaysBefore(FOptions.Today, age, 11 * 3600 + i % 3600)));
      q.SetParam("NOTE", "FH" + std::to_string(880000 + i));
      q.SetParam("BLOCK", "SJ-" + std::to_string(i + 1));
      q.SetParam("FORMED", FormatDate(DaysBefore(FOptions.Today, age + 28, 0)));
      q.SetParam("AVG", std::to_string(25 + Pick(20)) + "." + std::to_string(Pick(10)));
      q.Execute();
      if (state >= 1 && state <= 3 && FProjects[k].Due && GradeReported(grade) && age < 170) ++Counts.DueTests;
      Samples(samples, testId, age);
    }
  }

  TSeedCounts Counts;

 private:
  struct TProject {
    std::string Id, Name, Unit;
    bool Due;  // registered with a contract number: its pots and tests can be reported
  };

  int Pick(int n) { return static_cast<int>(FRandom() % static_cast<unsigned>(n)); }

  // A test's three samples, the first never flagged.
  void Samples(TOdbcQuery& samples, const std::string& testId, int age) {
    for (int s = 0; s < 3; ++s) {
      samples.SetParam("ID", GenerateGUID());
      samples.SetParam("TEST", testId);
      samples.SetParam("FLAG", s == 0 ? TParamValue() : TParamValue(0LL));
      samples.SetParam("NO", static_cast<long long>(s + 1));
      samples.SetParam("TIME", Stamp(DaysBefore(FOptions.Today, age, 10 * 3600 + s * 5)));
      samples.SetParam("DEF", "0." + std::to_string(1000 + Pick(9000)));
      samples.SetParam("DISP", "1." + std::to_string(1000 + Pick(9000)));
      samples.SetParam("FORCE", 100.0 * (s + 1) + Pick(1000) / 10.0);
      samples.Execute();
      ++Counts.Samples;
    }
  }

  TOdbcConnection& FConnection;
  const TSeedOptions& FOptions;
  std::mt19937 FRandom;
  const int FRows;
  const int FOrders;
  std::vector<TProject> FProjects;
  std::vector<std::string> FOrderIds;
  std::vector<bool> FOrderDue;
  std::vector<std::string> FTaskIds;
};

}  // namespace

TSeedCounts SeedPlant(TOdbcConnection& connection, const TSeedOptions& options) {
  TSeeder seeder(connection, options);
  connection.StartTransaction();
  try {
    seeder.Projects();
    seeder.Orders();
    seeder.Pots();
    seeder.Tasks();
    seeder.TestsAndSamples();
    connection.Commit();
  } catch (...) {
    connection.Rollback();
    throw;
  }
  return seeder.Counts;
}

TJson ContractsOf(TOdbcConnection& connection) {
  TOdbcQuery query(connection);
  query.SetSql("SELECT GCKH_合同号, GCKH_工程名称, GCKH_编号, GCKH_施工地点, GCKH_施工单位 FROM cpGongChengKH "
               "WHERE ifnull(GCKH_合同号,'')<>'' ORDER BY GCKH_合同号");
  query.Open();
  TJson contracts = TJson::Array();
  for (; !query.Eof(); query.Next()) {
    const auto& f = query.Fields();
    TJson contract = TJson::Object();
    contract.Add("RegNum", TJson::String(f[0].Text));
    contract.Add("TurningOverDate", TJson::String("2024-01-05"));
    TJson& projects = contract.Add("QualityProjectInfoList", TJson::Array());
    TJson project = TJson::Object();
    project.Add("ProjectName", TJson::String(f[1].Text));
    project.Add("ProjectCode", TJson::String(f[2].Text));
    project.Add("ProjectAddress", TJson::String(f[3].Text));
    project.Add("ConstructionUnit", TJson::String(f[4].Text));
    projects.Push(std::move(project));
    contracts.Push(std::move(contract));
  }
  return contracts;
}

}  // namespace vestrel::plant
