#include <gtest/gtest.h>

#include "os/CodePage.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace vestrel {
namespace {

TEST(CodePage, Utf8AndUtf16RoundTrip) {
  const std::string texts[] = {"", "abc", "段; 数据库连接配置", "\xF0\x9F\x98\x80 emoji", std::string("a\0b", 3)};
  for (const std::string& text : texts) {
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(text)), text) << text;
    EXPECT_EQ(WideToUtf8(Utf8ToWide(text)), text) << text;
  }
  EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x98\x80"), std::u16string({0xD83D, 0xDE00}));
  EXPECT_EQ(Utf8ToUtf16("段"), std::u16string(1, u'\u6BB5'));
}

TEST(CodePage, LoneSurrogatesAndMalformedInput) {
  // Any sequence of 16-bit units survives a trip through UTF-8 (the cipher relies on it).
  const std::u16string lone = {u'a', 0xD800, u'b', 0xDC00};
  EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(lone)), lone);
  // Broken UTF-8 becomes U+FFFD per bad byte and never reads past the end.
  EXPECT_EQ(Utf8ToUtf16("a\xE6\xAE"), std::u16string({u'a', 0xFFFD, 0xFFFD}));
  EXPECT_EQ(Utf8ToUtf16("\xFF\xC0\x80"), std::u16string({0xFFFD, 0xFFFD, 0xFFFD}));
}

TEST(CodePage, AnsiIsTheSystemCodePage) {
#ifdef _WIN32
  if (GetACP() != 936) GTEST_SKIP() << "needs the Chinese ANSI code page 936 (LC_ALL=zh_CN.UTF-8 under Wine)";
  EXPECT_EQ(AnsiCodePage(), 936u);
  EXPECT_EQ(Utf8ToAnsi("段"), "\xB6\xCE");
  EXPECT_EQ(AnsiToUtf8("\xCA\xFD\xBE\xDD"), "数据");
#else
  EXPECT_EQ(AnsiCodePage(), 65001u);
  EXPECT_EQ(Utf8ToAnsi("段"), "段");
  EXPECT_EQ(AnsiToUtf8("数据"), "数据");
#endif
}

}  // namespace
}  // namespace vestrel
