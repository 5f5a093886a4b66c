#include "log/Metrics.h"

#include <array>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string_view>

namespace vestrel {

namespace {

// Upper bounds in seconds, which must stay ascending. The unbounded last bucket is not listed, as
// Text writes it from Total.
constexpr std::array<double, 11> kBuckets = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};

// A histogram's counts change under its own lock, which the counting threads alone take: the text
// is written under the exclusive lock of all counts, when nobody counts.
struct THistogram {
  std::mutex Lock;
  // Cumulative, as the format wants it: Counts[i] holds the calls that took at most kBuckets[i],
  // including those of the smaller buckets.
  std::array<unsigned long long, kBuckets.size()> Counts{};
  unsigned long long Total = 0;
  double Sum = 0;
};

using TCounter = std::atomic<unsigned long long>;

}  // namespace

// Keyed by the labels' text, looked up by a view of it (std::less<>): counting a request whose
// labels are already known allocates nothing.
template <typename T>
using TByLabels = std::map<std::string, T, std::less<>>;

// Every request counts two or three things: counting labels already known takes the lock shared,
// so the requests of many threads never wait for each other's counting; only new labels and the
// text take it alone.
struct TMetrics::TCounts {
  std::shared_mutex Lock;
  TByLabels<TCounter> Requests;       // labels -> count
  TByLabels<TCounter> PlatformCalls;  // labels -> count
  TByLabels<THistogram> CallSeconds;  // operation label -> histogram
  TByLabels<TCounter> RowsSent;       // kind label -> rows
  TByLabels<TCounter> RowsMarked;     // kind label -> rows
  TByLabels<TCounter> Heartbeats;     // outcome label -> count
  TByLabels<TCounter> Rounds;         // kind and outcome labels -> count
  TByLabels<TCounter> Backoffs;       // kind label -> count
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

void Samples(std::string& out, const char* name, const TByLabels<TCounter>& values) {
  for (const auto& [labels, value] : values) {
    out += std::string(name) + "{" + labels + "} " + std::to_string(value.load()) + "\n";
  }
}

void AppendLabelValue(std::string& out, std::string_view value) {
  size_t plain = 0;  // the start of the run of characters taken as they are
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c != '\\' && c != '"' && c != '\n') continue;
    out.append(value, plain, i - plain);
    out += c == '\n' ? "\\n" : c == '"' ? "\\\"" : "\\\\";
    plain = i + 1;
  }
  out.append(value, plain);
}

// The entry of labels in map, made when it is new; the map's lock held exclusive.
template <typename T>
T& Entry(TByLabels<T>& map, std::string_view labels) {
  const auto found = map.find(labels);
  if (found != map.end()) return found->second;
  return map.try_emplace(std::string(labels)).first->second;
}

// Adds n to the counter of labels in map: with the lock shared when the labels are known, the
// counter made under the exclusive lock when they are new (entries are never removed, so one
// found stays).
void Add(std::shared_mutex& lock, TByLabels<TCounter>& map, std::string_view labels, unsigned long long n) {
  {
    std::shared_lock guard(lock);
    const auto found = map.find(labels);
    if (found != map.end()) {
      found->second.fetch_add(n, std::memory_order_relaxed);
      return;
    }
  }
  std::unique_lock guard(lock);
  Entry(map, labels).fetch_add(n, std::memory_order_relaxed);
}

// Appends name="value" (escaped), after a comma unless it is the first label.
void AppendLabel(std::string& out, std::string_view name, std::string_view value) {
  if (!out.empty()) out.push_back(',');
  out.append(name);
  out.append("=\"");
  AppendLabelValue(out, value);
  out.push_back('"');
}

// The calling thread's buffer for the labels being counted, emptied.
std::string& LabelBuffer() {
  thread_local std::string labels;
  labels.clear();
  return labels;
}

}  // namespace

std::string LabelValue(const std::string& value) {
  std::string out;
  AppendLabelValue(out, value);
  return out;
}

TMetrics::TMetrics() : FCounts(std::make_unique<TCounts>()) {}

// Defaulted here, where TCounts is complete, because unique_ptr needs the full type to delete it.
TMetrics::~TMetrics() = default;

void TMetrics::CountRequest(const std::string& route, int status) {
  std::string& labels = LabelBuffer();
  AppendLabel(labels, "route", route);
  char number[16];
  const auto written = std::to_chars(number, number + sizeof number, status);
  AppendLabel(labels, "status", std::string_view(number, static_cast<size_t>(written.ptr - number)));
  Add(FCounts->Lock, FCounts->Requests, labels, 1);
}

void TMetrics::CountPlatformCall(const std::string& operation, const std::string& outcome, double seconds) {
  std::string& labels = LabelBuffer();
  AppendLabel(labels, "operation", operation);
  const size_t operationEnd = labels.size();
  AppendLabel(labels, "outcome", outcome);
  TCounts& m = *FCounts;
  // The call and its duration under one hold of the lock: the text never shows one without the other.
  auto count = [&](TCounter& calls, THistogram& h) {
    calls.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard guard(h.Lock);
    for (size_t i = 0; i < kBuckets.size(); ++i) {
      if (seconds <= kBuckets[i]) ++h.Counts[i];
    }
    ++h.Total;
    h.Sum += seconds;
  };
  const std::string_view operationLabels = std::string_view(labels).substr(0, operationEnd);
  {
    std::shared_lock guard(m.Lock);
    const auto calls = m.PlatformCalls.find(labels);
    const auto h = m.CallSeconds.find(operationLabels);
    if (calls != m.PlatformCalls.end() && h != m.CallSeconds.end()) {
      count(calls->second, h->second);
      return;
    }
  }
  std::unique_lock guard(m.Lock);
  count(Entry(m.PlatformCalls, labels), Entry(m.CallSeconds, operationLabels));
}

void TMetrics::CountRows(const std::string& kind, size_t sent, long long marked) {
  TCounts& m = *FCounts;
  std::string& label = LabelBuffer();
  AppendLabel(label, "kind", kind);
  std::unique_lock guard(m.Lock);  // a push's count, a few a minute: sent and marked together
  Entry(m.RowsSent, label).fetch_add(sent, std::memory_order_relaxed);
  if (marked > 0) Entry(m.RowsMarked, label).fetch_add(static_cast<unsigned long long>(marked), std::memory_order_relaxed);
}

void TMetrics::CountHeartbeat(const std::string& outcome) {
  std::string& labels = LabelBuffer();
  AppendLabel(labels, "outcome", outcome);
  Add(FCounts->Lock, FCounts->Heartbeats, labels, 1);
}

void TMetrics::CountScheduledRound(const std::string& kind, const std::string& outcome) {
  std::string& labels = LabelBuffer();
  AppendLabel(labels, "kind", kind);
  AppendLabel(labels, "outcome", outcome);
  Add(FCounts->Lock, FCounts->Rounds, labels, 1);
}

void TMetrics::CountBackoff(const std::string& kind) {
  std::string& labels = LabelBuffer();
  AppendLabel(labels, "kind", kind);
  Add(FCounts->Lock, FCounts->Backoffs, labels, 1);
}

std::string TMetrics::Text(const std::vector<TGaugeSample>& gauges) const {
  TCounts& m = *FCounts;
  std::string out;
  {
    std::unique_lock guard(m.Lock);  // nobody counts meanwhile: each histogram is read whole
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
      out += gauge.Name + (labels.empty() ? "" : "{" + labels + "}") + " " + Number(value) + "\n";
    }
  }
  return out;
}

}  // namespace vestrel
