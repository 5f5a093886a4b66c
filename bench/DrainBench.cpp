// The cost of one push against the platform stand-in on loopback and a SQLite plant database:
// BM_SynProductionInfo, 50 of N due pot records for N = 1 000 and 100 000 (flat in the backlog);
// BM_Push, each push with a few hundred rows due behind 0, 100 000 and 500 000 rows reported in the
// six-month window (flat in the reported history), and behind 18 000 pots that are never due;
// BM_DrainOverTls, a drain of 1 000 pots against a stand-in 50 ms away, over http and over https.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <functional>
#include <map>

#include "PlantSchema.h"
#include "PlatformSim.h"
#include "TlsFront.h"
#include "support/TestCa.h"
#include "net/HttpClient.h"
#include "config/ProfileFile.h"
#include "dbutil/DatabaseConfig.h"
#include "dbutil/OdbcQuery.h"
#include "log/DeliveryJournal.h"
#include "os/Clock.h"
#include "os/ExePath.h"
#include "log/Logger.h"
#include "platform/HttpTransport.h"
#include "push/RunPush.h"
#include "sync/PlatformSession.h"
#include "sync/ProgramState.h"

namespace {

using namespace vestrel;

std::filesystem::path BenchFolder() {
  static const std::filesystem::path folder = [] {
    auto path = std::filesystem::temp_directory_path() / ("vestrel-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
    return path;
  }();
  return folder;
}

void Exec(TOdbcConnection& db, const std::string& sql) {
  TOdbcQuery query(db);
  query.SetSql(sql);
  query.Execute();
}

// A plant with one registered project and `due` unreported pot records among as many reported ones.
std::string SeedPlant(int due) {
  const std::string file = PathToUtf8(BenchFolder() / ("plant-" + std::to_string(due) + ".db"));
  plant::CreatePlantDatabase(file);
  TOdbcConnection db(plant::SqliteConnectionString(file, false), 10, TSqlDialect::Sqlite);
  Exec(db, "INSERT INTO cpGongChengKH (GCKH_ID,GCKH_工程名称,GCKH_施工单位,GCKH_合同号,IsVestrel) "
           "VALUES ('{P1}','滨江花园','城建公司','HT-1',1)");
  Exec(db, "INSERT INTO CiGongKongSC_intf (SCID,工程名称,施工单位,规格标号,UNIT,生产编号) "
           "VALUES ('{O1}','滨江花园','城建公司','C30',1,'SC-1')");
  Exec(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" + std::to_string(2 * due) +
               ") INSERT INTO ciGongKongJL SELECT '{O1}', i, CASE WHEN i%2=0 THEN 1 END, "
               "datetime('now', '-170 days', '+' || (i*30/" + std::to_string(std::max(1, 2 * due / 400000 + 1)) +
               ") || ' seconds'), 2.5 FROM n");
  return file;
}

// The connection definition of a plant file, registered once under its own name.
std::string Definition(TConnectionDefs& definitions, const std::string& file) {
  const std::string name = "Bench:" + file;
  definitions.Ensure(name, [&] {
    TNameValues params;
    params.Set("Database", file);
    return MakeDatabaseDefinition(params, "SQLite3", BenchFolder());
  });
  return name;
}

// Runs push once per iteration on the plant; after each call, again(db) makes the rows due again
// (not timed), so every call sees the same plant.
void RunCalls(benchmark::State& state, const std::string& file, const TPushKind& kind,
              const std::function<void(TOdbcConnection&)>& again) {
  sim::TSimOptions options;
  options.Port = 0;
  options.Accounts = {{"plant01", "secret"}};
  sim::TPlatformSim platform(options);
  platform.Start();
  // A journal of each plant and kind's own: every push reads the day's journal back, so runs that
  // shared one would each pay for the records of all that ran before.
  const std::filesystem::path folder =
      BenchFolder() / (kind.Operation + "-" + std::filesystem::path(file).stem().string());
  std::filesystem::create_directories(folder);
  TProgramState program(folder / "VestrelAutoService", SystemClock());
  TPlatformSession module(program, std::make_shared<THttpTransport>("127.0.0.1", platform.Port(), program.PlatformCalls()));
  module.PlantDb.SetConnectionDefName(Definition(program.Connections(), file));
  module.GetToken("plant01", "secret");
  TOdbcConnection db(plant::SqliteConnectionString(file, false), 10, TSqlDialect::Sqlite);
  for (auto _ : state) {
    if (RunPush(module.PushContext(), kind).empty()) state.SkipWithError("nothing was pushed");
    state.PauseTiming();
    again(db);
    state.ResumeTiming();
  }
  platform.Stop();
}

void BM_SynProductionInfo(benchmark::State& state) {
  const int due = static_cast<int>(state.range(0));
  // The benchmark function runs more than once per argument; the plant is made at the first run.
  static std::map<int, std::string> files;
  if (!files.count(due)) files[due] = SeedPlant(due);
  RunCalls(state, files[due], ProductionInfoKind(), [](TOdbcConnection& db) {
    Exec(db, "UPDATE ciGongKongJL SET GKJL_ISVESTRELUP=NULL WHERE GKJL_ISVESTRELUP=1 AND GKJL_PNO%2=1");
  });
}
BENCHMARK(BM_SynProductionInfo)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The plant's normal state: a few hundred rows due of each kind, behind `reported` rows of each kind
// already reported inside the six-month window (pots, check reports, samples of reported tests),
// and, with `neverDue`, that many unflagged pots of a project that is not registered before them.
constexpr int kDue = 300;

std::string SeedHistory(int reported, int neverDue, const std::string& name = "history") {
  const std::string file = PathToUtf8(BenchFolder() / (name + "-" + std::to_string(reported) + "-" +
                                                       std::to_string(neverDue) + ".db"));
  plant::CreatePlantDatabase(file);
  TOdbcConnection db(plant::SqliteConnectionString(file, false), 10, TSqlDialect::Sqlite);
  const std::string rows = std::to_string(reported + kDue);
  const std::string spacing = std::to_string(std::max(1, 14000000 / (reported + kDue + neverDue)));
  db.StartTransaction();
  Exec(db, "INSERT INTO cpGongChengKH (GCKH_ID,GCKH_工程名称,GCKH_施工单位,GCKH_合同号,IsVestrel) VALUES "
           "('{P1}','滨江花园','城建公司','HT-1',1), ('{P2}','厂内工程','城建公司',NULL,0)");
  Exec(db, "INSERT INTO cpShengChanRW (SCRW_ID,GCKH_ID) VALUES ('{T1}','{P1}')");
  Exec(db, "INSERT INTO CiGongKongSC_intf (SCID,工程名称,施工单位,规格标号,UNIT,生产编号) VALUES "
           "('{O1}','滨江花园','城建公司','C30',1,'SC-1'), ('{O2}','厂内工程','城建公司','C30',1,'SC-2')");
  // Never-due pots come first in time, then the reported ones, then the due ones.
  if (neverDue > 0) {
    Exec(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" + std::to_string(neverDue) +
                 ") INSERT INTO ciGongKongJL SELECT '{O2}', i, NULL, "
                 "datetime('now','-170 days','+' || (i*" + spacing + ") || ' seconds'), 2.5 FROM n");
  }
  const std::string offset = std::to_string(neverDue);
  Exec(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" + rows +
               ") INSERT INTO ciGongKongJL SELECT '{O1}', i, CASE WHEN i<=" + std::to_string(reported) +
               " THEN 1 END, datetime('now','-170 days','+' || ((i+" + offset + ")*" + spacing +
               ") || ' seconds'), 2.5 FROM n");
  // Tests "R…" reported with one reported sample each; "S…" released (their reports due); "Q…"
  // reported with one due sample each. Times follow the same spacing as the pots.
  auto tests = [&](const char* prefix, int count, int flag) {
    if (count == 0) return;
    Exec(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" + std::to_string(count) +
                 ") INSERT INTO CPPressure (TSK_ID,SCRW_ID,TSK_ISUP,TSK_GGBH,TSK_CXRQ,Tsk_MTM,TSK_BH) SELECT '" + prefix +
                 "' || printf('%09d',i), '{T1}', " + std::to_string(flag) + ", 'C30', "
                 "datetime('now','-170 days','+' || (i*" + spacing + ") || ' seconds'), "
                 "datetime('now','-170 days','+' || (i*" + spacing + ") || ' seconds'), 'B' || i FROM n");
  };
  auto samples = [&](const char* prefix, const char* test, int count, const char* flag) {
    if (count == 0) return;
    Exec(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" + std::to_string(count) +
                 ") INSERT INTO CPPressure_M (TSKM_ID,TSK_ID,IsUpLoad,SerialNo,CollectionDate,CurrentForce) SELECT '" +
                 prefix + "' || printf('%09d',i), '" + test + "' || printf('%09d',i), " + flag + ", i, "
                 "datetime('now','-170 days','+' || (i*" + spacing + ") || ' seconds'), 100.5 FROM n");
  };
  tests("R", reported, 2);
  tests("S", kDue, 1);
  tests("Q", kDue, 2);
  samples("M", "R", reported, "1");
  samples("N", "Q", kDue, "NULL");
  db.Commit();
  return file;
}

void BM_Push(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const int reported = static_cast<int>(state.range(1));
  const int neverDue = static_cast<int>(state.range(2));
  static std::map<std::pair<int, int>, std::string> files;
  const auto key = std::make_pair(reported, neverDue);
  if (!files.count(key)) files[key] = SeedHistory(reported, neverDue);
  const TPushKind kinds[] = {ProductionInfoKind(), CheckReportKind(), ProductionDataKind()};
  const std::string reset[] = {
      "UPDATE ciGongKongJL SET GKJL_ISVESTRELUP=NULL WHERE GKJL_FID='{O1}' AND GKJL_PNO>" + std::to_string(reported) +
          " AND GKJL_ISVESTRELUP=1",
      "UPDATE CPPressure SET TSK_ISUP=1 WHERE TSK_ID>='S' AND TSK_ID<'T' AND TSK_ISUP=2",
      "UPDATE CPPressure_M SET IsUpLoad=NULL WHERE TSKM_ID>='N' AND TSKM_ID<'O' AND IsUpLoad=1"};
  state.SetLabel(kinds[kind].Operation);
  RunCalls(state, files[key], kinds[kind], [&](TOdbcConnection& db) { Exec(db, reset[kind]); });
}
// kind (0 pots, 1 check reports, 2 samples) x reported rows in the window x never-due pots before them
BENCHMARK(BM_Push)
    ->ArgsProduct({{0, 1, 2}, {0, 100000, 500000}, {0}})
    ->Args({0, 0, 18000})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

// What a scheduled round costs when nothing is due, the service's usual state: the backlog count of
// each kind (the round's only query then), behind `reported` rows of each kind in the window.
void BM_IdleRound(benchmark::State& state) {
  const int reported = static_cast<int>(state.range(0));
  static std::map<int, std::string> files;
  if (!files.count(reported)) {
    files[reported] = SeedHistory(reported, 0, "idle");
    TOdbcConnection db(plant::SqliteConnectionString(files[reported], false), 10, TSqlDialect::Sqlite);
    Exec(db, "UPDATE ciGongKongJL SET GKJL_ISVESTRELUP=1");
    Exec(db, "UPDATE CPPressure SET TSK_ISUP=2");
    Exec(db, "UPDATE CPPressure_M SET IsUpLoad=1");
  }
  TProgramState program(BenchFolder() / "VestrelAutoService", SystemClock());
  TPlatformSession module(program, std::make_shared<THttpTransport>("127.0.0.1", 1, program.PlatformCalls()));
  module.PlantDb.SetConnectionDefName(Definition(program.Connections(), files[reported]));
  ReopenIfClosed(module.PlantDb);
  const TPushKind kinds[] = {ProductionInfoKind(), CheckReportKind(), ProductionDataKind()};
  for (auto _ : state) {
    long long due = 0;
    for (const TPushKind& kind : kinds) due += CountDue(module.PushContext(), kind);
    if (due != 0) state.SkipWithError("rows are due");
  }
}
BENCHMARK(BM_IdleRound)->Arg(100000)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// What the delivery journal adds to one push: the attempt of a 50-row batch before the request and
// its outcome after, each appended whole under the journal's lock.
void BM_JournalBatch(benchmark::State& state) {
  TDeliveryJournal journal(BenchFolder() / "journal");
  TJournalRecord attempt;
  attempt.Record = "attempt";
  attempt.Kind = "SynProductionInfo";
  for (int k = 0; k < 50; ++k) attempt.Keys.push_back("{6F9619FF-8B86-D011-B42D-00C04FC964FF}/" + std::to_string(k));
  attempt.PayloadBytes = 12000;
  TJournalRecord outcome;
  outcome.Record = "outcome";
  outcome.Kind = attempt.Kind;
  outcome.Result = 0;
  outcome.Msg = "上传成功";
  outcome.HttpStatus = 200;
  outcome.Marked = 50;
  for (auto _ : state) {
    attempt.Time = outcome.Time = TSystemClock().Now();
    attempt.Batch = outcome.Batch = NewBatchId(attempt.Time);
    journal.Append(attempt);
    journal.Append(outcome);
  }
}
BENCHMARK(BM_JournalBatch)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// A drain of 1 000 due pots, 20 calls of 50, with every answer 50 ms late as a platform some way
// off answers: over http (0) and over https (1) through a TLS front of the stand-in, with the
// client's trust in a test authority. What https adds is its handshakes; each call still has a
// connection of its own, the session taken up again.
void BM_DrainOverTls(benchmark::State& state) {
  const bool secure = state.range(0) == 1;
  static const std::string file = SeedPlant(1000);
  static const test::TTestPki pki = test::MakeTestPki(BenchFolder() / "pki");
  sim::TSimOptions options;
  options.Port = 0;
  options.Accounts = {{"plant01", "secret"}};
  options.LatencyMin = options.LatencyMax = std::chrono::milliseconds(50);
  sim::TPlatformSim platform(options);
  platform.Start();
  std::unique_ptr<bench::TTlsFront> front;
  if (secure) front = std::make_unique<bench::TTlsFront>(pki.Good.Cert, pki.Good.Key, platform.Port());
  // A journal of each variant's own: the two never read each other's records.
  const std::filesystem::path folder = BenchFolder() / (secure ? "drain-https" : "drain-http");
  std::filesystem::create_directories(folder);
  TProgramState program(folder / "VestrelAutoService", SystemClock());
  auto client = std::make_shared<THttpClient>(TNetSettings{PathToUtf8(pki.CaFile), {}}, THttpClient::TResolveFunction{},
                                              [](const std::string&) { return TSystemProxy{}; });
  const std::string base = secure ? "https://localhost:" + std::to_string(front->Port())
                                  : "http://127.0.0.1:" + std::to_string(platform.Port());
  TPlatformSession module(program, std::make_shared<THttpTransport>(ParseUrl(base), client, program.PlatformCalls()));
  module.PlantDb.SetConnectionDefName(Definition(program.Connections(), file));
  module.GetToken("plant01", "secret");
  TOdbcConnection db(plant::SqliteConnectionString(file, false), 10, TSqlDialect::Sqlite);
  for (auto _ : state) {
    for (int call = 0; call < 20; ++call) {
      if (RunPush(module.PushContext(), ProductionInfoKind()).empty()) state.SkipWithError("nothing was pushed");
    }
    state.PauseTiming();
    if (CountDue(module.PushContext(), ProductionInfoKind()) != 0) state.SkipWithError("the drain left rows");
    Exec(db, "UPDATE ciGongKongJL SET GKJL_ISVESTRELUP=NULL WHERE GKJL_ISVESTRELUP=1 AND GKJL_PNO%2=1");
    state.ResumeTiming();
  }
  platform.Stop();
}
BENCHMARK(BM_DrainOverTls)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  SetLogFileOptions(ProgramLogFileOptions(BenchFolder() / "VestrelAutoService"));
  const auto cfg = BenchFolder() / "VestrelAutoService.cfg";
  WriteProfileValue(cfg, "Service", "loginId", "plant01");
  WriteProfileValue(cfg, "Service", "passWord", "secret");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(BenchFolder());
  return 0;
}