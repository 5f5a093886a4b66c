#include <gtest/gtest.h>

#include "os/CodePage.h"
#include "os/Utf8.h"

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

TEST(Utf8, OnePolicyForEveryReader) {
  const struct {
    const char* bytes;
    const char* lenient;
    bool plain;  // comes back as it is from every reader
  } cases[] = {
      {"a\xE6\xAE", "a\xEF\xBF\xBD\xEF\xBF\xBD", false},                 // cut short at the end
      {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD", false},                   // overlong
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", false},  // above U+10FFFF
      {"\xED\xA0\x80", "\xED\xA0\x80", false},  // an encoded lone surrogate is kept, but is not plain
      {"\xE4\xB8\xAD\xF0\x9F\x98\x80", "\xE4\xB8\xAD\xF0\x9F\x98\x80", true},
      {"\xFF", "\xEF\xBF\xBD", false},
      {"x\xEF\xBF\xBD", "x\xEF\xBF\xBD", true},  // a replacement character of its own
      {"", "", true},
      {"abc", "abc", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LenientUtf8(c.bytes), c.lenient) << c.bytes;
    // The code-page layer reads the same text the same way.
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(c.bytes)), c.lenient) << c.bytes;
    EXPECT_EQ(IsPlainUtf8(c.bytes), c.plain) << c.bytes;
  }
  // Encoded surrogates in a pair are read as one character by the way back from UTF-16.
  EXPECT_FALSE(IsPlainUtf8("\xED\xA0\xBD\xED\xB8\x80"));
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16("\xED\xA0\xBD\xED\xB8\x80")), "\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace vestrel
