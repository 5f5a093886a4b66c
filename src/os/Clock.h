// The program's source of the current local time and of a steady time for intervals. A host hands
// the system's clock down (in the program state and to the event loop); a test hands its own.
#pragma once

#include <chrono>

#include "os/DateTime.h"

namespace vestrel {

class TClock {
 public:
  virtual ~TClock() = default;
  // The current local date and time.
  virtual TDateTime Now() const = 0;
  // A monotonic time for measuring intervals; never goes back.
  virtual std::chrono::steady_clock::time_point Steady() const = 0;
};

// The clock of the operating system.
class TSystemClock final : public TClock {
 public:
  TDateTime Now() const override;
  std::chrono::steady_clock::time_point Steady() const override;
};

// Converts a system time point to the local date and time of this machine.
TDateTime ToLocalDateTime(std::chrono::system_clock::time_point tp);

// The clock of the operating system, for a host to hand down.
const TClock& SystemClock();

}  // namespace vestrel
