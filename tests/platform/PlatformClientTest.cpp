/*
 * Checks the steps around a platform call that need no network. On the way out, values are
 * percent-encoded and joined into the request target. On the way back, the body is decoded from
 * its charset, the JSON object is unwrapped from it and its Result is read as an integer. Failures
 * are sorted by kind and number, and secrets are masked in texts. Most tests run a table of cases,
 * and a failing case names itself by its input or label.
 */
#include <gtest/gtest.h>

#include "config/PasswordCipher.h"
#include "os/CodePage.h"
#include "platform/PlatformClient.h"

namespace vestrel {
namespace {

// Characters that would split or alter the query (&, =, + and %) must be escaped, while others
// such as / ? : stay as they are. A space becomes %20, not +. Other text is escaped byte by byte
// in UTF-8, so one Chinese character gives three escapes.
TEST(PlatformClient, QueryValueEncoding) {
  const struct {
    std::string value;
    std::string encoded;
  } cases[] = {
      {"", ""},
      {"plain-Text_09.~", "plain-Text_09.~"},
      {"/?:,;!$'()@", "/?:,;!$'()@"},
      {"a b", "a%20b"},
      {"中", "%E4%B8%AD"},
      {"a&b=c+d", "a%26b%3Dc%2Bd"},
      {"*<>#%\"{}|\\^[]`", "%2A%3C%3E%23%25%22%7B%7D%7C%5C%5E%5B%5D%60"},
      {std::string("\x01\t\n\x1F\x7F", 5), "%01%09%0A%1F%7F"},
      {"{\"total\":1}", "%7B%22total%22:1%7D"},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeQueryValue(c.value), c.encoded) << c.value;
}

TEST(PlatformClient, TargetKeepsPairOrderAndEmptyValues) {
  TPlatformRequest request;
  request.Operation = "Login";
  // Without pairs the target ends at the operation, with no question mark.
  EXPECT_EQ(PlatformTarget(request), "/Service/ConcreteWebSvr.assx/Login");
  request.Add("loginId", "站 1");
  request.Add("passWord", "");
  EXPECT_EQ(PlatformTarget(request), "/Service/ConcreteWebSvr.assx/Login?loginId=%E7%AB%99%201&passWord=");
}

TEST(PlatformClient, AnswerUnwrapping) {
  const struct {
    const char* name;
    int status;
    std::string body;
    std::optional<std::string> object;  // compact text, nullopt for no answer object
  } cases[] = {
      {"wrapped object", 200, R"("{\"Result\":0,\"Msg\":\"成功\"}")", R"({"Result":0,"Msg":"\u6210\u529F"})"},
      {"escapes inside do not survive", 200, R"("{\"Msg\":\"a\\u0041\"}")", R"({"Msg":"au0041"})"},
      {"bare object", 200, R"({"Result":0})", std::nullopt},
      {"two characters", 200, "{}", std::nullopt},
      {"empty", 200, "", std::nullopt},
      {"garbage", 200, "<html>oops</html>", std::nullopt},
      {"HTTP error status", 500, R"("{\"Result\":0}")", std::nullopt},
      {"redirect", 302, R"("{\"Result\":0}")", std::nullopt},
      {"other 2xx", 201, R"("{\"Result\":0}")", R"({"Result":0})"},
      {"first and last characters, not bytes", 200, "中{\"Result\":1}中", R"({"Result":1})"},
      {"a malformed byte inside", 200, "\"{\"Msg\":\"a\xFF\"}\"", R"({"Msg":"a\uFFFD"})"},
      {"an emoji last: half of it stays, and spoils the object", 200, "x{\"Result\":1}\xF0\x9F\x98\x80",
       std::nullopt},
  };
  for (const auto& c : cases) {
    const auto object = UnwrapAnswer(TPlatformAnswer{c.status, c.body});
    // This has to stop the test on a mismatch, because the comparison below reads the expected
    // text without checking that there is one.
    ASSERT_EQ(object.has_value(), c.object.has_value()) << c.name;
    if (object) {
      EXPECT_EQ(WriteCompactJson(*object), *c.object) << c.name;
    }
  }
  // Valid JSON that is not an object, here an array and then a string, throws, whereas text that
  // does not parse just gives no object.
  EXPECT_THROW(UnwrapAnswer(TPlatformAnswer{200, "\"[1,2]\""}), EPlatformError);
  EXPECT_THROW(UnwrapAnswer(TPlatformAnswer{200, "\"\\\"text\\\"\""}), EPlatformError);
}

TEST(PlatformClient, ResultInteger) {
  const struct {
    const char* object;
    // No value means ResultOf must throw with exactly the error text beside it. Numbers are not
    // rounded or wrapped: 1.5 and a value too large for an int are refused, and the message quotes
    // them as they were written.
    std::optional<int> result;
    const char* error;
  } cases[] = {
      {R"({"Result":0})", 0, nullptr},
      {R"({"Result":"0"})", 0, nullptr},
      {R"({"Result":-2})", -2, nullptr},
      {R"({"Result":"abc"})", std::nullopt, "'abc' is not a valid integer value"},
      {R"({"Result":99999999999999999999})", std::nullopt, "'99999999999999999999' is not a valid integer value"},
      {R"({"Result":1.5})", std::nullopt, "'1.5' is not a valid integer value"},
      {R"({"Result":null})", std::nullopt, "'null' is not a valid integer value"},
      {R"({"Msg":"x"})", std::nullopt, "JSON member \"Result\" not found"},
  };
  for (const auto& c : cases) {
    const TJson object = *ParseJson(c.object);
    if (c.result) {
      EXPECT_EQ(ResultOf(object), *c.result) << c.object;
      continue;
    }
    try {
      ResultOf(object);
      // Reached only when ResultOf returned instead of throwing; without it such a case would pass
      // unnoticed.
      ADD_FAILURE() << c.object;
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

TEST(PlatformClient, NetworkFailureClassification) {
  // By the failure's kind and socket error number, never by its text.
  const struct {
    TTransportFailure kind;
    int number;
    // Some texts mislead on purpose: the 10053 case mentions 10061 and the protocol error mentions
    // 10060, yet both must come out as Other.
    const char* text;
    TNetworkFailure expected;
  } cases[] = {
      {TTransportFailure::Socket, 10061, "Socket Error # 10061 Connection refused.", TNetworkFailure::Unreachable},
      {TTransportFailure::Socket, 10060, "Socket Error # 10060 timed out.", TNetworkFailure::Unreachable},
      {TTransportFailure::Socket, 10054, "Socket Error # 10054 reset", TNetworkFailure::NoInternet},
      {TTransportFailure::Socket, 11001, "Socket Error # 11001 Host not found", TNetworkFailure::NoInternet},
      {TTransportFailure::Socket, 10053, "Socket Error # 10053 aborted (not 10061)", TNetworkFailure::Other},
      {TTransportFailure::Socket, 0, "Socket Error: something else.", TNetworkFailure::Other},
      {TTransportFailure::TimedOut, 0, "Read timed out.", TNetworkFailure::Other},
      {TTransportFailure::Closed, 0, "Connection Closed Gracefully.", TNetworkFailure::Other},
      {TTransportFailure::Protocol, 0, "HTTP error: 10060.", TNetworkFailure::Other},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClassifyNetworkFailure(ETransportError(c.kind, c.text, c.number)), c.expected) << c.text;
  }
  // A cancelled call is Other even when its text names a refused connection, so stopping the
  // service does not count as an unreachable platform.
  EXPECT_EQ(ClassifyNetworkFailure(ECallCancelled("Socket Error # 10061")), TNetworkFailure::Other);
  EXPECT_EQ(Redacted("tok=abc pw=s3 abc", {"abc", "", "s3"}), "tok=*** pw=*** ***");
}

// The same character has different bytes in each charset, so the name given decides the result: E9
// alone is é in iso-8859-1. A byte that is not valid UTF-8 becomes the replacement character, EF
// BF BD, and the text before it is kept.
TEST(PlatformClient, CharsetDecoding) {
  EXPECT_EQ(DecodeCharset("\xD6\xD0\xCE\xC4", "GBK"), "中文");
  EXPECT_EQ(DecodeCharset("\xE9", "iso-8859-1"), "é");
  EXPECT_EQ(DecodeCharset("中", ""), "中");
  EXPECT_EQ(DecodeCharset("a\xFF", "utf-8"), "a\xEF\xBF\xBD");
}

}  // namespace
}  // namespace vestrel
