// The operator's support bundle: one zip a plant can send when it asks for help.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "sync/ProgramState.h"

namespace vestrel {

// Writes the zip (args: [FILE]; none: "VestrelSupport-<date>-<time>.zip" beside the program):
// the configuration with every password and the webhook's query masked, the log files, the last
// 7 days of the delivery journal and the parked list, the running service's health answer, the
// check's output, the version and PACKAGE.txt, the system and ODBC driver names and the platform's
// clock against this PC's. Prints what it wrote; 0 when the zip was written, 1 otherwise.
int SupportBundle(TProgramState& state, const std::vector<std::string>& args, std::FILE* out);

// The configuration file's text with the value of every secret key masked ("***") and a
// webhook's query hidden; the other lines as they are.
std::string MaskedConfiguration(const std::string& text);

}  // namespace vestrel
