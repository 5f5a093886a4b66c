// What a push reads of the configuration, read once for a push (or a run of them), so a push
// never reads the file between its steps.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "config/ConfigFile.h"

namespace vestrel {

// What a push reads of the configuration.
struct TPushSettings {
  bool Quarantine = false;     // "Quarantine": refused rows are parked, parked rows left out
  bool RegNumIsNull = false;   // "RegNumIsNull": rows whose contract has no number are due too
  std::string ProductionNum1;  // "ProductionNum1", "ProductionNum2": the plant's production lines
  std::string ProductionNum2;
  size_t BatchLimit = 0;  // the most rows a batch holds (0: the kind's whole batch), for a rate cap
  std::chrono::milliseconds ReadTimeout{20000};  // how long the platform's answer is waited for
  // Longest wait for the kind's turn (another push of the kind, here or in another process sharing
  // the plant database, is selecting, sending or marking).
  std::chrono::milliseconds TurnWait{30000};
  // Why the settings could not be read ("": they were): the configuration file cannot be read, or
  // a default it lacks cannot be written into it. The push's selection and counts fail with it,
  // where they read the file before.
  std::string Problem;
};

// The push's settings as the configuration holds them now (the limits and waits left at their
// defaults). Never throws: a failure is kept in Problem.
TPushSettings ReadPushSettings(TConfigFile& config);

}  // namespace vestrel
