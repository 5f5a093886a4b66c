// Operator texts reach a file or pipe as UTF-8 bytes on both systems. (The console path, the
// system's wide-character call, cannot be shown under Wine: it gives a test process no console
// whose screen can be read back.)
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "os/Console.h"
#include "os/ExePath.h"
#include "support/TestEnv.h"

namespace vestrel {
namespace {

TEST(Console, AFileGetsTheUtf8BytesAsFormatted) {
  const std::filesystem::path path = test::TestFolder() / "console.txt";
  std::FILE* file = std::fopen(PathToUtf8(path).c_str(), "wb");
  ASSERT_TRUE(file);
  WriteText(file, "数据库: 已连接\n");
  PrintText(file, "%s: batch %d: %zu rows sent, %.3f s\n", "SynProductionInfo", 3, size_t{50}, 0.25);
  PrintText(file, "%s", "");
  std::fclose(file);
  EXPECT_EQ(test::ReadBytes(path),
            "\xE6\x95\xB0\xE6\x8D\xAE\xE5\xBA\x93: \xE5\xB7\xB2\xE8\xBF\x9E\xE6\x8E\xA5\n"
            "SynProductionInfo: batch 3: 50 rows sent, 0.250 s\n");
}

}  // namespace
}  // namespace vestrel
