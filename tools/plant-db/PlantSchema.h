// The plant database stand-in: the six plant tables as SQLite DDL, in the one place the tests,
// the demo and the benchmarks take them from, and a seeder that fills them with realistic rows.
#pragma once

#include <string>
#include <vector>

#include "json/JsonText.h"
#include "dbutil/OdbcConnection.h"
#include "os/DateTime.h"

namespace vestrel::plant {

// CREATE TABLE statements of the six tables (text compared without regard to case, types that
// the ODBC driver reports as SQL Server would for the plant's columns) and the indexes the pushes
// need.
const std::vector<std::string>& PlantSchemaStatements();

// An ODBC connection string for the SQLite file; create decides whether a missing file is made.
std::string SqliteConnectionString(const std::string& file, bool create);

// Makes the file (it must not exist yet) with the six tables.
void CreatePlantDatabase(const std::string& file);

struct TSeedOptions {
  int Rows = 100;       // rows per table (samples: three per test)
  TDateTime Today;      // the seeding day: dates are spread around its six-month window
  unsigned Seed = 20240305;
};

// What SeedPlant wrote, counted by what the pushes will find due (with RegNumIsNull false).
struct TSeedCounts {
  int Projects = 0;
  int DuePots = 0;
  int DueTests = 0;
  int Samples = 0;
};

// Fills the tables of an open connection in one transaction: registered projects with and without
// a contract number and plant-only ones; production orders of grades C30, M7.5, M2.5, M40 on
// lines 1, 2 and 3; pots, tests (released, reported, not released) and samples with dates inside
// and outside the window and NULL flags. The same options give the same rows.
TSeedCounts SeedPlant(TOdbcConnection& connection, const TSeedOptions& options);

// The platform's contract list for the projects of the plant that carry a contract number: one
// contract per number, its projects with name, code, site and construction unit.
TJson ContractsOf(TOdbcConnection& connection);

}  // namespace vestrel::plant
