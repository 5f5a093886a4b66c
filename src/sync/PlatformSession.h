// A session with the platform and the plant database over the program's state, whose token
// and reachability flag every session shares: the login, the heartbeat and
// the contract download, and the context the pushes run in. One instance is used by one thread at
// a time.
#pragma once

#include <cstdint>

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "dbutil/DbConnection.h"
#include "log/DeliveryJournal.h"
#include "platform/PlatformClient.h"
#include "push/PushContext.h"
#include "sync/ProgramState.h"

namespace vestrel {

// How long requests wait; the heartbeat alone has its own connect limit.
struct TPlatformTimeouts {
  std::chrono::milliseconds Read{20000};
  std::chrono::milliseconds HeartbeatRead{30000};
  std::chrono::milliseconds HeartbeatConnect{30000};
  // Longest wait of a push for its kind's turn (another push of the kind, here or in another
  // process sharing the plant database, is selecting, sending or marking).
  std::chrono::milliseconds TurnWait{30000};
};

// A project of a contract the platform lists, as the plant's project table (cpGongChengKH) keeps
// it; what the platform does not say has the values a downloaded project always had.
struct TProject {
  std::string Name;             // GCKH_工程名称
  std::string ConstructionUnit; // GCKH_施工单位
  std::string RegNum;           // GCKH_合同号, the contract's number
  std::string Address;          // GCKH_施工地点
  std::string Code;             // GCKH_编号
  std::string TurningOverDate;  // GCKH_建档日期, as the platform wrote it
  int Distance = 0;             // GCKH_运输距离
  std::string ContractUnit;     // GCKH_合同单位
  int State = 0;                // GCKH_工程状态
  bool RequiresPapers = true;   // GCKH_要求资料
  bool Deleted = false;         // GCKH_DEL
  int From = 0;                 // GCKH_FROM
};

// Most heartbeats one SynOnLine call sends again after "Result" -1 answers.
constexpr int kMaxHeartbeatResends = 3;

class TPlatformSession {
 public:
  // A session of the program whose state is given (it outlives the session); operations post
  // through the given transport (none: the platform this program was built for).
  explicit TPlatformSession(TProgramState& state, std::shared_ptr<TPlatformTransport> transport = nullptr);

  TPlatformSession(const TPlatformSession&) = delete;
  TPlatformSession& operator=(const TPlatformSession&) = delete;

  // Logs in with the account and updates the program's token and reachability flag. Returns the answer object as
  // compact JSON, or "" when no answer object was read. Never throws: failures are logged here.
  std::string GetToken(const std::string& loginId, const std::string& passWord);
  // The same for the program's own account read after epoch was (TLoginState::Epoch): when the
  // account changed since, nothing of the outcome is kept (its token, a refusal, unreachability).
  std::string GetToken(const std::string& loginId, const std::string& passWord, uint64_t epoch);

  // Tells the platform the station is on line with the current token (logging in first when
  // there is none); a rejected token is cleared and the beat sent again after a fresh login.
  // Returns the first answer as compact JSON, or "". Never throws.
  std::string SynOnLine();

  // Downloads the contracts registered for the plant between the two dates (passed on unchanged)
  // and writes their projects. Returns the answer object as compact JSON once its "Result" (and,
  // for 0, "total") was read, else "". Never throws: failures are classified and logged.
  std::string GetContractList(const std::string& startDate, const std::string& endDate);

  // Inserts the project, or updates the rows with its key or its name and construction unit. The
  // key is the one of a row with the same contract, name, unit and code, else a new GUID. Logs its
  // failures; only an error of reopening the connection escapes.
  void WriteProject(const TProject& project);

  // What a push of this session runs in: its connection and transport, the program's records,
  // and the push's settings as the configuration holds them now. Valid while the session is.
  TPushContext PushContext();

  // Logs in with the configured account when the token is empty (unless the login is left to the
  // heartbeat).
  void AcquireToken();
  // From now on this session never logs in: an operation without a token ends at the gate (the
  // service's own schedule, which must not start logins beside the heartbeat's).
  void LeaveLoginToTheHeartbeat() { FLogsIn = false; }
  bool LogsIn() const { return FLogsIn; }

  // The most rows a push of this session sends in one batch (0: the kind's whole batch), for a
  // rate cap smaller than a batch.
  void LimitBatch(size_t rows) { FBatchLimit = rows; }
  size_t BatchLimit() const { return FBatchLimit; }
  void SetTimeouts(const TPlatformTimeouts& timeouts) { FTimeouts = timeouts; }
  const TPlatformTimeouts& Timeouts() const { return FTimeouts; }

  // The plant database; its definition is applied by DoDatabaseConfig or named by a test.
  TDbConnection PlantDb;
  TPlatformTransport& Transport() { return *FTransport; }

  // The program's state: its delivery journal, login and activity records.
  TProgramState& State() { return FState; }
  const TDeliveryJournal& Journal() const { return FState.Journal(); }

 private:
  std::string Heartbeat(int resendsLeft, bool isResend);

  TProgramState& FState;
  std::shared_ptr<TPlatformTransport> FTransport;
  TPlatformTimeouts FTimeouts;
  size_t FBatchLimit = 0;
  bool FLogsIn = true;
};

}  // namespace vestrel
