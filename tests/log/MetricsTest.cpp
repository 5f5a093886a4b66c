// The metrics text: label values escaped, histogram buckets cumulative with +Inf, sum and count.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vestrel
