// Everything one push reads and writes, handed in by its caller; a push reaches nothing else of
// the program. The parts are the caller's and outlive the context; the settings are the values
// read when the context was made, so a push runs on one set of them from its start to its end.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "dbutil/DbConnection.h"
#include "log/DeliveryJournal.h"
#include "log/Metrics.h"
#include "log/ParkedRows.h"
#include "os/Clock.h"
#include "platform/LoginState.h"
#include "platform/PlatformCalls.h"
#include "platform/PlatformClient.h"
#include "push/PendingMarks.h"
#include "push/PushActivity.h"
#include "push/Refusals.h"
#include "push/PushSettings.h"
#include "push/PushTurn.h"

namespace vestrel {

struct TPushContext {
  TDbConnection& Db;  // the plant database, reopened by its definition when it is closed
  TPlatformTransport& Transport;
  TLoginState& Login;
  // Logs in with the plant's account when no token is held; empty when the login is left to the
  // heartbeat (a push without a token then ends at the gate).
  std::function<void()> LogIn;
  const TPlatformCalls& Calls;  // a stop of the program ends the push's waits
  TDeliveryJournal& Journal;
  TParkedRows& Parked;
  TProcessTurns& Turns;
  TRefusals& Refusals;
  TPendingMarks& PendingMarks;
  TPushActivity& Activity;  // what the pushes of each kind did last
  TMetrics& Metrics;
  const TClock& Clock;
  std::filesystem::path ProgramPath;  // names this program as the holder of a kind's turn
  TPushSettings Settings;
};

}  // namespace vestrel
