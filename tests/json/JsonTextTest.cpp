/*
 * Exercises the JSON parser, its name lookup, its plain-text rendering and its compact writer on
 * in-memory strings. Member order, repeated names and the spelling of numbers must survive parsing
 * and writing, while string escapes are normalised to ASCII.
 */
#include <gtest/gtest.h>

#include "json/JsonText.h"

namespace vestrel {
namespace {

TEST(JsonText, KeepsOrderDuplicatesAndNumberText) {
  const auto json = ParseJson(R"( {"b":1,"a":"x","b":2,"n":12.50,"big":99999999999999999999,"e":1E3,"z":null} )");
  ASSERT_TRUE(json && json->IsObject());
  ASSERT_EQ(json->Members().size(), 7u);
  EXPECT_EQ(json->Members()[0].first, "b");
  EXPECT_EQ(json->Members()[1].first, "a");
  // With a repeated name the lookup yields the first member, so "b" gives 1 and not 2.
  EXPECT_EQ(MemberText(*json->Find("b")), "1");
  EXPECT_EQ(WriteCompactJson(*json), R"({"b":1,"a":"x","b":2,"n":12.50,"big":99999999999999999999,"e":1E3,"z":null})");
}

TEST(JsonText, MemberText) {
  // Text form drops the quotes around strings and names, even inside nested values.
  const auto json = ParseJson(R"({"s":"中 \"q\"","n":-0.5,"z":null,"t":true,"f":false,"o":{"k":"v"},"a":[1,"x"]})");
  ASSERT_TRUE(json);
  const struct {
    const char* name;
    const char* text;
  } cases[] = {{"s", "中 q"}, {"n", "-0.5"}, {"z", "null"}, {"t", "true"}, {"f", "false"}, {"o", "{k:v}"}, {"a", "[1,x]"}};
  for (const auto& c : cases) EXPECT_EQ(MemberText(*json->Find(c.name)), c.text) << c.name;
  EXPECT_EQ(json->Find("missing"), nullptr);
  EXPECT_EQ(json->Find("S"), nullptr) << "names are case-sensitive";
}

TEST(JsonText, CompactWriterEscapesToPureAscii) {
  TJson object = TJson::Object();
  object.Add("Msg", TJson::String("\"\\/\b\t\n\f\r\x01\x1F~\x7F" "é中😀"));
  // 0x7F is ASCII and stays raw; the emoji, beyond U+FFFF, becomes the surrogate pair D83D DE00.
  EXPECT_EQ(WriteCompactJson(object),
            R"({"Msg":"\"\\\/\b\t\n\f\r\u0001\u001F~)" "\x7F" R"(\u00E9\u4E2D\uD83D\uDE00"})");
  const auto back = ParseJson(WriteCompactJson(object));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Find("Msg")->Text(), object.Find("Msg")->Text());
  // Malformed bytes become U+FFFD one byte at a time, also where ASCII cuts a sequence short.
  TJson broken = TJson::Object();
  broken.Add("Msg", TJson::String("a\xE4\xB8" "b\x80\xFF" "c\xE4\xB8\xAD\xED\xA0\x80/"));
  EXPECT_EQ(WriteCompactJson(broken), R"({"Msg":"a\uFFFD\uFFFDb\uFFFD\uFFFDc\u4E2D\uD800\/"})");
}

TEST(JsonText, RejectsWhatIsNotJson) {
  // The explicit length 4 keeps the NUL; without it the string would end at a valid {}.
  const std::string cases[] = {"", "{", "{\"a\":}", "\"\xFF\"", "[1,]", "{} {}", "nul", std::string("{}\0x", 4),
                               std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']')};
  for (const std::string& c : cases) EXPECT_FALSE(ParseJson(c)) << c.substr(0, 20);
  // The depth limit is inclusive: kMaxJsonDepth nested arrays parse, one more fails.
  EXPECT_TRUE(ParseJson(std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']')));
  EXPECT_TRUE(ParseJson("\"\xE4\xB8\xAD\""));
}

}  // namespace
}  // namespace vestrel
