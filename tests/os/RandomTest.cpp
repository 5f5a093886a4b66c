// The system's random bytes, which the GUIDs, the password cipher and the schedule's spread draw on.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "os/Random.h"

namespace vestrel {
namespace {

TEST(SystemRandom, BytesAreFreshAndSpreadOverEveryValue) {
  std::vector<unsigned char> first(65536), second(65536);
  FillRandomBytes(first.data(), first.size());
  FillRandomBytes(second.data(), second.size());
  EXPECT_NE(first, second);
  std::set<unsigned char> seen(first.begin(), first.end());
  EXPECT_EQ(seen.size(), 256u);
}

}  // namespace
}  // namespace vestrel
