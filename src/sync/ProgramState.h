// What one run of the program shares among its platform sessions, the local API's routes, the
// operator's commands and the heartbeat: the delivery journal with its parked list, the login's
// token and reachability flag, what the heartbeat and the pushes did last, the plant database's
// connection pool, the metrics' counters and the heartbeat's lock. The host builds one
// and hands it down; a test builds its own. Nothing of it is reached through a global.
#pragma once

#include <filesystem>
#include <mutex>

#include "log/DeliveryJournal.h"
#include "log/Metrics.h"
#include "dbutil/OdbcPool.h"
#include "sync/Activity.h"
#include "sync/LoginState.h"

namespace vestrel {

class TProgramState {
 public:
  // The state of the program in folder: its delivery journal is folder/"journal".
  explicit TProgramState(const std::filesystem::path& folder);
  TProgramState(const TProgramState&) = delete;
  TProgramState& operator=(const TProgramState&) = delete;

  // The delivery journal every push writes and the commands and routes read; its folder holds the
  // parked list.
  const TDeliveryJournal& Journal() const { return FJournal; }
  TLoginState& Login() { return FLogin; }
  const TLoginState& Login() const { return FLogin; }
  TActivity& Activity() { return FActivity; }
  const TActivity& Activity() const { return FActivity; }
  // The plant database's connection definition ("Database") and its pool.
  TConnectionDefs& Connections() { return FConnections; }
  const TConnectionDefs& Connections() const { return FConnections; }
  // The counters behind /system/metrics.
  TMetrics& Metrics() { return FMetrics; }
  const TMetrics& Metrics() const { return FMetrics; }
  // Held by the heartbeat for one beat: one beat at a time in the program.
  std::mutex& HeartbeatLock() { return FHeartbeatLock; }

 private:
  TConnectionDefs FConnections;  // first: sessions' connections go back to its pools
  TDeliveryJournal FJournal;
  TLoginState FLogin;
  TActivity FActivity;
  TMetrics FMetrics;
  std::mutex FHeartbeatLock;
};

}  // namespace vestrel
