// plant-seed: makes a SQLite plant database with the six plant tables and fills it with rows.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "PlantSchema.h"
#include "dbutil/OdbcError.h"
#include "os/Clock.h"
#include "os/ExePath.h"

#include <filesystem>
#include <fstream>

// The exit code is 0 on success or help, 1 when the work throws and 2 for bad usage. Options may
// stand before or after FILE; when several names are given, the last one counts.
int main(int argc, char** argv) {
  std::string file;
  std::string contracts;
  int rows = 100;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rows" && i + 1 < argc) {
      // atoi gives 0 for text that does not start with a number, so such a value ends at the rows
      // <= 0 check below with the usage text.
      rows = std::atoi(argv[++i]);
    } else if (arg == "--contracts" && i + 1 < argc) {
      contracts = argv[++i];
    } else if (arg == "--help" || arg == "-h") {
      std::printf("usage: plant-seed [--rows N] [--contracts JSON] FILE\n"
                  "Creates the SQLite plant database FILE (it must not exist) and fills every table\n"
                  "with N rows (default 100; samples: three per test). With --contracts, also writes\n"
                  "the platform's contract list for the projects that have a contract number, for\n"
                  "platform-sim --contracts.\n");
      return 0;
    } else {
      file = arg;
    }
  }
  if (file.empty() || rows <= 0) {
    std::fprintf(stderr, "usage: plant-seed [--rows N] FILE\n");
    return 2;
  }
  try {
    // A relative name is taken from the current folder, as a command-line user expects.
    file = vestrel::PathToUtf8(std::filesystem::absolute(vestrel::Utf8ToPath(file)));
    // This has to come before the connection: the connection string is built with create false, so
    // opening does not make a missing file.
    vestrel::plant::CreatePlantDatabase(file);
    vestrel::TOdbcConnection connection(vestrel::plant::SqliteConnectionString(file, false), 10,
                                        vestrel::TSqlDialect::Sqlite);
    vestrel::plant::TSeedOptions options;
    options.Rows = rows;
    // The dates hang on the current day, so runs on different days give different rows even though
    // Seed keeps its default.
    options.Today = vestrel::SystemClock().Now();
    const auto counts = vestrel::plant::SeedPlant(connection, options);
    std::printf("%s: %d registered projects, %d pot records due, %d tests due, %d samples\n", file.c_str(),
                counts.Projects, counts.DuePots, counts.DueTests, counts.Samples);
    if (!contracts.empty()) {
      std::ofstream out(vestrel::Utf8ToPath(contracts), std::ios::binary);
      // The list is read back from the tables through the same connection, so this must follow
      // SeedPlant.
      out << vestrel::WriteCompactJson(vestrel::plant::ContractsOf(connection));
      if (!out) throw std::runtime_error("cannot write " + contracts);
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "plant-seed: %s\n", e.what());
    return 1;
  }
}
