// The operator's check: the configuration as read (with every default taken and every value that
// could not be read), the database, the backlog per push kind and a platform login, in a short
// report with one verdict line. Writes nothing to the plant tables; works beside a running service.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "sync/ProgramState.h"

namespace vestrel {

// Prints the configuration part of the report for file: a line per key saying what the program
// takes from it. Returns the number of keys whose text cannot be used as it stands; keys, when
// given, gets their names ("[Alerts] DownMinutes").
int ReportConfiguration(const std::filesystem::path& file, std::FILE* out, std::vector<std::string>* keys = nullptr);

// Prints the report to out. Returns 0 when all is well, 1 otherwise.
int Check(TProgramState& state, std::FILE* out);

}  // namespace vestrel
