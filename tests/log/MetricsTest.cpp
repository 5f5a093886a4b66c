// The metrics text: label values escaped, histogram buckets cumulative with +Inf, sum and count.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "log/Metrics.h"

namespace vestrel {
namespace {

TEST(Metrics, LabelsAreEscapedAndBucketsCumulative) {
  EXPECT_EQ(LabelValue("a\"b\\c\nd"), "a\\\"b\\\\c\\nd");
  TMetrics metrics;
  metrics.CountPlatformCall("SynOnLine", "ok", 0.02);
  // 20 s lies above the 10 s bound, so this call is counted only in +Inf: le="10" stays at 1 from
  // the 0.02 s call, and +Inf reaches 2.
  metrics.CountPlatformCall("SynOnLine", "timeout", 20.0);
  metrics.CountRequest("/we\"ird", 404);
  // The gauge is handed in when the text is made, its label already in written form, unlike the
  // route above, whose quote the metrics escape themselves.
  const std::string text = metrics.Text({{"vestrel_backlog_rows", "Rows due.", {{"kind=\"SynCheckData\"", 7}}}});
  // The sum's expected text has no line end, so extra digits from adding 0.02 and 20.0 in floating
  // point would still match.
  for (const char* line : {
           "vestrel_platform_calls_total{operation=\"SynOnLine\",outcome=\"timeout\"} 1\n",
           "vestrel_platform_call_seconds_bucket{operation=\"SynOnLine\",le=\"0.01\"} 0\n",
           "vestrel_platform_call_seconds_bucket{operation=\"SynOnLine\",le=\"0.025\"} 1\n",
           "vestrel_platform_call_seconds_bucket{operation=\"SynOnLine\",le=\"10\"} 1\n",
           "vestrel_platform_call_seconds_bucket{operation=\"SynOnLine\",le=\"+Inf\"} 2\n",
           "vestrel_platform_call_seconds_sum{operation=\"SynOnLine\"} 20.02",
           "vestrel_platform_call_seconds_count{operation=\"SynOnLine\"} 2\n",
           "vestrel_http_requests_total{route=\"/we\\\"ird\",status=\"404\"} 1\n",
           "# TYPE vestrel_backlog_rows gauge\nvestrel_backlog_rows{kind=\"SynCheckData\"} 7\n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
}

// Threads counting at once, new labels among them, while the text is read: every count arrives,
// and no text ever shows a histogram half counted (a bucket above the next, +Inf not the count) or
// a call without its duration.
TEST(Metrics, CountsFromManyThreadsAtOnce) {
  TMetrics metrics;
  constexpr int kThreads = 4;
  constexpr int kEach = 2000;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) {
      const std::string text = metrics.Text({});
      // Buckets never fall from one bound to the next, and +Inf is the count.
      const std::string bucket = "vestrel_platform_call_seconds_bucket{operation=\"SynOnLine\"";
      const std::string count = "vestrel_platform_call_seconds_count{operation=\"SynOnLine\"} ";
      unsigned long long previous = 0;
      for (size_t at = text.find(bucket); at != std::string::npos; at = text.find(bucket, at + 1)) {
        const size_t value = text.find("} ", at) + 2;
        const unsigned long long n = std::stoull(text.substr(value, text.find('\n', value) - value));
        ASSERT_GE(n, previous) << text.substr(at, text.find('\n', at) - at);
        previous = n;
      }
      const size_t total = text.find(count);
      if (total != std::string::npos) {
        ASSERT_EQ(std::stoull(text.substr(total + count.size())), previous);
        // Every call counted is in its histogram, and no other way round.
        const std::string calls = "vestrel_platform_calls_total{operation=\"SynOnLine\",outcome=\"ok\"} ";
        ASSERT_EQ(std::stoull(text.substr(text.find(calls) + calls.size())), previous);
      }
    }
  });
  std::vector<std::thread> counters;
  for (int t = 0; t < kThreads; ++t) {
    counters.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        metrics.CountRequest("/SynOnLine", 200);
        metrics.CountRequest("/route" + std::to_string(t), 200);  // new labels while others count
        metrics.CountPlatformCall("SynOnLine", "ok", 0.001 * (i % 50));
        metrics.CountHeartbeat("ok");
      }
    });
  }
  for (std::thread& counter : counters) counter.join();
  done = true;
  reader.join();
  const std::string text = metrics.Text({});
  const std::string all = std::to_string(kThreads * kEach);
  EXPECT_NE(text.find("vestrel_http_requests_total{route=\"/SynOnLine\",status=\"200\"} " + all + "\n"), std::string::npos);
  EXPECT_NE(text.find("vestrel_http_requests_total{route=\"/route3\",status=\"200\"} " + std::to_string(kEach) + "\n"),
            std::string::npos);
  EXPECT_NE(text.find("vestrel_platform_calls_total{operation=\"SynOnLine\",outcome=\"ok\"} " + all + "\n"),
            std::string::npos);
  EXPECT_NE(text.find("vestrel_platform_call_seconds_count{operation=\"SynOnLine\"} " + all + "\n"), std::string::npos);
  EXPECT_NE(text.find("vestrel_heartbeats_total{outcome=\"ok\"} " + all + "\n"), std::string::npos);
}

}  // namespace
}  // namespace vestrel
