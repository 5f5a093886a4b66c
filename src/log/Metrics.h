// Counters of the program's work, fed at the flows' single choke points (the engine's dispatch,
// the platform transport, the push flow, the heartbeat) and written as Prometheus text. One per
// program: /system/metrics tells of the program, whichever request or session did the work.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vestrel {

// A gauge's sample: name, labels text ("" or `kind="SynCheckData"`), value.
struct TGaugeSample {
  std::string Name;
  std::string Help;
  std::vector<std::pair<std::string, double>> Values;  // labels text, value
};

// A label value as the text format wants it (backslash, quote and line end escaped).
std::string LabelValue(const std::string& value);

class TMetrics {
 public:
  TMetrics();
  ~TMetrics();
  TMetrics(const TMetrics&) = delete;
  TMetrics& operator=(const TMetrics&) = delete;

  // One local API request by its route ("/SynOnLine", "/system/health", "static", "unknown").
  void CountRequest(const std::string& route, int status);

  // One platform call by operation and outcome ("ok", "http_error", "timeout", "failed",
  // "cancelled") with its duration.
  void CountPlatformCall(const std::string& operation, const std::string& outcome, double seconds);

  // Rows a push sent and rows its mark changed.
  void CountRows(const std::string& kind, size_t sent, long long marked);

  // One heartbeat by outcome ("ok", "refused", "failed").
  void CountHeartbeat(const std::string& outcome);

  // One round of the service's own schedule by kind ("SynProductionInfo", ..., "contracts") and
  // how it ended ("drained", "nothing due", "busy", "failed", ...); one back-off of the kind.
  void CountScheduledRound(const std::string& kind, const std::string& outcome);
  void CountBackoff(const std::string& kind);

  // The exposition text of every counter and histogram, then the given gauges.
  std::string Text(const std::vector<TGaugeSample>& gauges) const;

 private:
  struct TCounts;
  std::unique_ptr<TCounts> FCounts;
};

}  // namespace vestrel
