// What the program has seen of the platform over all its calls: since when every call has failed
// or been answered with an error, and how far the platform's clock (its answers' "Date") is from
// this PC's. One per program; the transport tells it of every call.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "os/Clock.h"

namespace vestrel {

// Clocks further apart than this are off: window dates and the token's time would be wrong.
inline constexpr int64_t kClockOffSeconds = 300;

// The platform's clock minus this PC's, as an answer showed it (above 0: this PC's is slow).
struct TClockReading {
  int64_t OffsetSeconds = 0;
  TDateTime CheckedAt;  // local time of the answer
};

class TPlatformSeen {
 public:
  // Times of the records come from clock, which outlives this.
  explicit TPlatformSeen(const TClock& clock) : FClock(clock) {}

  // An answer came: its status and its "Date" header ("" when none), read at now (this PC's
  // clock). A status of 500 and above, or another 4xx than 429, is an error answer.
  void Answered(int status, const std::string& date, std::chrono::system_clock::time_point now);
  // A call got no answer (the program's own stop is not told).
  void Failed(const std::string& reason);

  // Since when every call failed or was answered with an error (none: the last answer was good,
  // or there was no call yet), and why the last one did.
  std::optional<TDateTime> DownSince() const;
  std::string DownReason() const;
  // The last reading of the platform's clock (none before an answer with a "Date").
  std::optional<TClockReading> Clock() const;

 private:
  void Down(const std::string& reason);

  const TClock& FClock;
  mutable std::mutex FLock;
  std::optional<TDateTime> FDownSince;
  std::string FDownReason;
  std::optional<TClockReading> FReading;
};

}  // namespace vestrel
