// One production-info push (50 of N due pot records) against the platform stand-in on loopback and a
// SQLite plant database, for N = 1 000 and 100 000: the cost per call should stay flat as the
// backlog grows.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>

#include "PlantSchema.h"
#include "PlatformSim.h"
#include "config/ProfileFile.h"
#include "dbutil/DatabaseConfig.h"
#include "dbutil/OdbcQuery.h"
#include "os/ExePath.h"
#include "os/TestHook.h"
#include "sync/BeastTransport.h"
#include "sync/VestrelClass.h"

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
               "datetime('2026-07-01', '+' || (i*30) || ' seconds'), 2.5 FROM n");
  return file;
}

void BM_SynProductionInfo(benchmark::State& state) {
  const int due = static_cast<int>(state.range(0));
  // The benchmark function runs more than once per argument; the plant is made at the first run.
  static std::map<int, std::string> files;
  if (!files.count(due)) files[due] = SeedPlant(due);
  const std::string file = files[due];
  const std::string definition = "Bench" + std::to_string(due);
  EnsureConnectionDef(definition, [&] {
    TNameValues params;
    params.Set("Database", file);
    return MakeDatabaseDefinition(params, "SQLite3");
  });
  sim::TSimOptions options;
  options.Port = 0;
  options.Accounts = {{"plant01", "secret"}};
  sim::TPlatformSim platform(options);
  platform.Start();
  TVestrelDataModule module(std::make_shared<TBeastTransport>("127.0.0.1", platform.Port()));
  module.CorvaneCon_Connection.SetConnectionDefName(definition);
  module.GetToken("plant01", "secret");
  TOdbcConnection db(plant::SqliteConnectionString(file, false), 10, TSqlDialect::Sqlite);

  for (auto _ : state) {
    const std::string answer = module.SynProductionInfo();
    if (answer.empty()) state.SkipWithError("nothing was pushed");
    state.PauseTiming();
    // Due again, so every call sees the same backlog.
    Exec(db, "UPDATE ciGongKongJL SET GKJL_ISVESTRELUP=NULL WHERE GKJL_ISVESTRELUP=1 AND GKJL_PNO%2=1");
    state.ResumeTiming();
  }
  platform.Stop();
}
BENCHMARK(BM_SynProductionInfo)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  InstallTestHook(BenchFolder() / "VestrelAutoService");
  const auto cfg = BenchFolder() / "VestrelAutoService.cfg";
  WriteProfileValue(cfg, "Service", "loginId", "plant01");
  WriteProfileValue(cfg, "Service", "passWord", "secret");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(BenchFolder());
  return 0;
}
