/*
 * Counts events in memory and renders them in the Prometheus text format. Each Count method builds
 * the finished label text, such as outcome="ok", and uses it as the map key, so Text only has to
 * put braces around it. One lock in TCounts guards all the maps, for the counting threads and for
 * Text alike. Gauges are not kept here: the caller hands their current values to Text. The maps
 * are sorted, so series come out in the same order each time.
 */
#include "log/Metrics.h"

#include <array>
#include <cstdio>
#include <map>
#include <mutex>

namespace vestrel {

namespace {

// Upper bounds in seconds, which must stay ascending. The unbounded last bucket is not listed, as
// Text writes it from Total.
constexpr std::array<double, 11> kBuckets = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};

struct THistogram {
  // Cumulative, as the format wants it: Counts[i] holds the calls that took at most kBuckets[i],
  // including those of the smaller buckets.
  std::array<unsigned long long, kBuckets.size()> Counts{};
  unsigned long long Total = 0;
  double Sum = 0;
};

}  // namespace

struct TMetrics::TCounts {
  std::mutex Lock;
  std::map<std::string, unsigned long long> Requests;       // labels -> count
  std::map<std::string, unsigned long long> PlatformCalls;  // labels -> count
  std::map<std::string, THistogram> CallSeconds;            // operation label -> histogram
  std::map<std::string, unsigned long long> RowsSent;       // kind label -> rows
  std::map<std::string, unsigned long long> RowsMarked;     // kind label -> rows
  std::map<std::string, unsigned long long> Heartbeats;     // outcome label -> count
  std::map<std::string, unsigned long long> Rounds;         // kind and outcome labels -> count
  std::map<std::string, unsigned long long> Backoffs;       // kind label -> count
};

namespace {

// Fifteen significant digits keep a bound readable: 0.1 prints as "0.1", where seventeen would
// give "0.10000000000000001".
std::string Number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

void Family(std::string& out, const char* name, const char* type, const char* help) {
  out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

// An empty map yields no lines, so a series first appears with its first event.
void Samples(std::string& out, const char* name, const std::map<std::string, unsigned long long>& values) {
  for (const auto& [labels, value] : values) out += std::string(name) + "{" + labels + "} " + std::to_string(value) + "\n";
}

}  // namespace

// Escapes what would break a quoted label: a bare quote would end the value early and a line feed
// the whole sample. The value a"b becomes a\"b.
std::string LabelValue(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out;
}

TMetrics::TMetrics() : FCounts(std::make_unique<TCounts>()) {}

// Defaulted here, where TCounts is complete, because unique_ptr needs the full type to delete it.
TMetrics::~TMetrics() = default;

void TMetrics::CountRequest(const std::string& route, int status) {
  TCounts& m = *FCounts;
  std::lock_guard guard(m.Lock);
  // The text is the identity of the series, so the order of the labels must stay fixed: the same
  // pair the other way round would be counted apart.
  ++m.Requests["route=\"" + LabelValue(route) + "\",status=\"" + std::to_string(status) + "\""];
}

void TMetrics::CountPlatformCall(const std::string& operation, const std::string& outcome, double seconds) {
  TCounts& m = *FCounts;
  const std::string op = "operation=\"" + LabelValue(operation) + "\"";
  std::lock_guard guard(m.Lock);
  ++m.PlatformCalls[op + ",outcome=\"" + LabelValue(outcome) + "\""];
  // Keyed by the operation alone, so the durations of all its outcomes share one histogram.
  THistogram& h = m.CallSeconds[op];
  // No break at the first match, since every bucket that is wide enough must grow: 0.3 s raises
  // the five from 0.5 to 10. A call of 12 s raises none and shows only in Total and Sum.
  for (size_t i = 0; i < kBuckets.size(); ++i) {
    if (seconds <= kBuckets[i]) ++h.Counts[i];
  }
  ++h.Total;
  h.Sum += seconds;
}

void TMetrics::CountRows(const std::string& kind, size_t sent, long long marked) {
  TCounts& m = *FCounts;
  const std::string label = "kind=\"" + LabelValue(kind) + "\"";
  std::lock_guard guard(m.Lock);
  m.RowsSent[label] += sent;
  // A negative count, such as -1, must not reach the cast, which would turn it into a huge
  // unsigned number.
  if (marked > 0) m.RowsMarked[label] += static_cast<unsigned long long>(marked);
}

void TMetrics::CountHeartbeat(const std::string& outcome) {
  TCounts& m = *FCounts;
  std::lock_guard guard(m.Lock);
  ++m.Heartbeats["outcome=\"" + LabelValue(outcome) + "\""];
}

void TMetrics::CountScheduledRound(const std::string& kind, const std::string& outcome) {
  TCounts& m = *FCounts;
  std::lock_guard guard(m.Lock);
  ++m.Rounds["kind=\"" + LabelValue(kind) + "\",outcome=\"" + LabelValue(outcome) + "\""];
}

void TMetrics::CountBackoff(const std::string& kind) {
  TCounts& m = *FCounts;
  std::lock_guard guard(m.Lock);
  ++m.Backoffs["kind=\"" + LabelValue(kind) + "\""];
}

std::string TMetrics::Text(const std::vector<TGaugeSample>& gauges) const {
  TCounts& m = *FCounts;
  std::string out;
  {
    // Held over all the families, so one text shows a single moment: a platform call is in both
    // its counter and its histogram, or in neither. The gauges belong to the caller and are
    // written after the lock is released.
    std::lock_guard guard(m.Lock);
    Family(out, "vestrel_http_requests_total", "counter", "Local API requests by route and status.");
    Samples(out, "vestrel_http_requests_total", m.Requests);
    Family(out, "vestrel_platform_calls_total", "counter", "Platform calls by operation and outcome.");
    Samples(out, "vestrel_platform_calls_total", m.PlatformCalls);
    Family(out, "vestrel_platform_call_seconds", "histogram", "Duration of platform calls by operation.");
    for (const auto& [op, h] : m.CallSeconds) {
      for (size_t i = 0; i < kBuckets.size(); ++i) {
        out += "vestrel_platform_call_seconds_bucket{" + op + ",le=\"" + Number(kBuckets[i]) + "\"} " +
               std::to_string(h.Counts[i]) + "\n";
      }
      // This bucket and the count below must be equal in the format, hence both come from Total.
      out += "vestrel_platform_call_seconds_bucket{" + op + ",le=\"+Inf\"} " + std::to_string(h.Total) + "\n";
      out += "vestrel_platform_call_seconds_sum{" + op + "} " + Number(h.Sum) + "\n";
      out += "vestrel_platform_call_seconds_count{" + op + "} " + std::to_string(h.Total) + "\n";
    }
    Family(out, "vestrel_rows_sent_total", "counter", "Rows sent to the platform by push kind.");
    Samples(out, "vestrel_rows_sent_total", m.RowsSent);
    Family(out, "vestrel_rows_marked_total", "counter", "Rows marked as reported by push kind.");
    Samples(out, "vestrel_rows_marked_total", m.RowsMarked);
    Family(out, "vestrel_heartbeats_total", "counter", "Heartbeats by outcome.");
    Samples(out, "vestrel_heartbeats_total", m.Heartbeats);
    Family(out, "vestrel_schedule_rounds_total", "counter", "Scheduled rounds by kind and how they ended.");
    Samples(out, "vestrel_schedule_rounds_total", m.Rounds);
    Family(out, "vestrel_schedule_backoffs_total", "counter", "Scheduled rounds that ended in a back-off, by kind.");
    Samples(out, "vestrel_schedule_backoffs_total", m.Backoffs);
  }
  for (const TGaugeSample& gauge : gauges) {
    Family(out, gauge.Name.c_str(), "gauge", gauge.Help.c_str());
    for (const auto& [labels, value] : gauge.Values) {
      // A gauge without labels is written without braces, as "name 3". Labels go out as they
      // stand, so the caller must pass them already quoted and escaped.
      out += gauge.Name + (labels.empty() ? "" : "{" + labels + "}") + " " + Number(value) + "\n";
    }
  }
  return out;
}

}  // namespace vestrel
