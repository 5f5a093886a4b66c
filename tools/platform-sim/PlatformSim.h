// A stateful stand-in for the authority's platform, for tests and the demo: the six operations
// with wrapped answers, accounts, expiring tokens, contracts, received rows kept and counted, and
// misbehaviour on demand. Listens on a loopback address only.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "json/JsonText.h"

namespace vestrel::sim {

enum class TSimMode {
  Normal,
  Http500,       // status 500
  Http503,       // status 503
  Bare,          // the answer object not wrapped in a string literal
  Garbage,       // a body that is no JSON
  NonObject,     // a wrapped JSON array
  Empty,         // an empty body
  ResultMinus1,  // "Result" -1
  ResultMinus2,  // "Result" -2
  Result1,       // "Result" 1, a refusal
  Result3,       // "Result" 3
  NotLoggedIn,   // "Result" 1 with the Msg "用户未登录或已超时"
  NoMsg,         // "Result" 0 without "Msg"
  Slow,          // waits the given delay, then answers normally
  Close,         // closes the connection without answering
  Reset,         // resets the connection without answering
  TakenReset,    // takes the request as usual (rows kept), then resets instead of answering
};

// Parses a mode name as used on the command line and the control path ("http500", "result-1", ...).
bool ParseSimMode(const std::string& name, TSimMode& mode);

// Parses a poison's match as written on the command line and the control path:
// "Member=Value[,Member=Value...]". Throws runtime_error when it is none.
std::vector<std::pair<std::string, std::string>> ParsePoisonMatch(const std::string& text);

struct TSimOptions {
  std::string Address = "127.0.0.1";  // 127.0.0.1 or ::1
  uint16_t Port = 8125;               // 0: any free port
  std::vector<std::pair<std::string, std::string>> Accounts;  // loginId, passWord
  TJson Contracts = TJson::Array();                            // the "rows" of GETContractList
  std::chrono::seconds TokenLifetime{3600};
  // Every answer waits a random time in [LatencyMin, LatencyMax] (both 0: none), as a real
  // platform's would vary.
  std::chrono::milliseconds LatencyMin{0};
  std::chrono::milliseconds LatencyMax{0};
  // How far the platform's clock is from this PC's: its answers' "Date" is that much later.
  std::chrono::seconds ClockOffset{0};
};

// Reads {"accounts":[{"loginId":..,"passWord":..}]} or a contracts array from a JSON file.
// Throws runtime_error with the reason.
std::vector<std::pair<std::string, std::string>> LoadAccounts(const std::string& path);
TJson LoadContracts(const std::string& path);

struct TSimRequest {
  std::string Operation;
  std::vector<std::pair<std::string, std::string>> Query;  // decoded
  std::map<std::string, std::string> Headers;              // lower-case names
  std::chrono::steady_clock::time_point At;                // when it came
};

class TPlatformSim {
 public:
  explicit TPlatformSim(TSimOptions options);
  ~TPlatformSim();

  // Binds and starts serving; throws runtime_error when the address cannot be bound.
  void Start();
  // Stops serving, closing every open connection; waits for the serving threads.
  void Stop();
  uint16_t Port() const;

  // The next `count` requests of operation op ("" for any; count < 0: until cleared) misbehave.
  void Misbehave(const std::string& op, TSimMode mode, int count = 1,
                 std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  void ClearMisbehaviour();
  // For the next `seconds` seconds operation op ("" for any) answers HTTP 429 with "Retry-After"
  // (the seconds left) and takes nothing, as a platform that is busy does.
  void Busy(const std::string& op, std::chrono::seconds seconds);
  // Refuses (Result 1) every batch of operation op ("" for any push) holding a row whose members
  // have all the given values ({"DiskNumber","6"}: members compared as text), as a platform
  // refuses a bad row, until cleared.
  void Poison(const std::string& op, std::vector<std::pair<std::string, std::string>> match);
  void ClearPoison();
  // Makes every token issued so far invalid.
  void ExpireTokens();

  std::vector<TSimRequest> Requests() const;
  // Rows received by a push operation and accepted.
  std::vector<TJson> Rows(const std::string& op) const;

 private:
  struct TImpl;  // sockets, threads and state, kept out of this header
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace vestrel::sim
