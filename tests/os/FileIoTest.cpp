#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "os/FileIo.h"
#include "support/TestEnv.h"

namespace vestrel {
namespace {

// Two writers replacing one file at once while reading it (as the service and an operator's
// command do with the configuration file): every replace succeeds, and every read finds one
// writer's whole text.
TEST(FileIo, WritersReplacingOneFileAtOnceNeverMixTheirCopies) {
  const auto file = test::TestFolder() / "shared.cfg";
  const std::string texts[] = {std::string(200000, 'a') + "\n", std::string(150000, 'b') + "\n"};
  ASSERT_TRUE(ReplaceFileContents(file, texts[0]));
  std::atomic<int> failed{0};
  std::atomic<bool> torn{false};
  // Read as the program reads its configuration (a C stream of the OS layer).
  auto read = [&] {
    std::string bytes;
    if (std::FILE* in = OpenCFile(file, "rb")) {
      char buffer[65536];
      size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) bytes.append(buffer, n);
      std::fclose(in);
    }
    return bytes;
  };
  auto writer = [&](const std::string& text) {
    for (int i = 0; i < 60; ++i) {
      failed += !ReplaceFileContents(file, text);
      const std::string now = read();
      torn = torn || (now != texts[0] && now != texts[1]);
    }
  };
  std::thread first(writer, texts[0]);
  std::thread second(writer, texts[1]);
  first.join();
  second.join();
  EXPECT_EQ(failed, 0);
  EXPECT_FALSE(torn);
  EXPECT_NE(ReplacementTempPath(file), ReplacementTempPath(file).parent_path() / "shared.cfg.tmp~");
}

}  // namespace
}  // namespace vestrel
