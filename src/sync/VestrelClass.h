// The synchronisation data module: every platform operation of the program, the shared token
// `AToken` and reachability flag `InternetWeb`. One instance is used by one thread at a time.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "dbutil/DataModule.h"
#include "dbutil/DbConnection.h"
#include "sync/PlatformClient.h"

namespace vestrel {

// The process-wide token of the last accepted login ("" when none). Every read and write is one
// indivisible step, shared with InternetWeb.
std::string AToken();
void SetAToken(const std::string& token);

// The process-wide reachability flag: true once a login was accepted, false again after a refused
// or failed login or a network failure.
bool InternetWeb();
void SetInternetWeb(bool value);

// Writes both in one step (a login's outcome).
void SetTokenAndInternetWeb(const std::string& token, bool internetWeb);

// How long requests wait; the heartbeat alone has its own connect limit.
struct TPlatformTimeouts {
  std::chrono::milliseconds Read{20000};
  std::chrono::milliseconds HeartbeatRead{30000};
  std::chrono::milliseconds HeartbeatConnect{30000};
};

// Most heartbeats one SynOnLine call sends again after "Result" -1 answers.
constexpr int kMaxHeartbeatResends = 3;

class TVestrelDataModule : public TDataModule {
 public:
  // Operations post through the given transport (the platform this program was built for unless
  // a test gives another).
  explicit TVestrelDataModule(std::shared_ptr<TPlatformTransport> transport = DefaultPlatformTransport());

  TVestrelDataModule(const TVestrelDataModule&) = delete;
  TVestrelDataModule& operator=(const TVestrelDataModule&) = delete;

  // Logs in with the account and updates AToken and InternetWeb. Returns the answer object as
  // compact JSON, or "" when no answer object was read. Never throws: failures are logged here.
  std::string GetToken(const std::string& loginId, const std::string& pass_Word);

  // Tells the platform the station is on line with the current token (logging in first when
  // there is none); a rejected token is cleared and the beat sent again after a fresh login.
  // Returns the first answer as compact JSON, or "". Never throws.
  std::string SynOnLine();

  // Makes sure the connection is open, reopening it with its definition when it is not. Returns
  // whether it is open; an error of opening (EDatabaseError) reaches the caller.
  bool CheckDB(TDbConnection& connection);

  void SetTimeouts(const TPlatformTimeouts& timeouts) { FTimeouts = timeouts; }

  // The plant database; its definition is applied by DoDatabaseConfig or named by a test.
  TDbConnection CorvaneCon_Connection;
  TPlatformTransport& Transport() { return *FTransport; }

 private:
  // Logs in with the configured account when AToken is empty.
  void AcquireToken();
  std::string Heartbeat(int resendsLeft, bool isResend);

  std::shared_ptr<TPlatformTransport> FTransport;
  TPlatformTimeouts FTimeouts;
};

}  // namespace vestrel
