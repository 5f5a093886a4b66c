/*
 * Checks the login through GetToken with one table of platform answers and transport failures. A
 * row's script queues a single answer, the shared login state is given an old token and a flag,
 * and after the call the returned text, token, flag and log lines are compared. The request is the
 * same for all rows, so its operation, parameters and timeouts are checked in the test body.
 */
#include <gtest/gtest.h>

#include "support/FakeTransport.h"
#include "support/TestEnv.h"
#include "sync/PlatformSession.h"

namespace vestrel {
namespace {

using TLines = std::vector<std::string>;

// Expected when the connection is refused (10061) or times out (10060).
const std::string kA = std::string("ERROR ") + kPlatformUnreachableText;
// Expected when the connection is reset (10054) or the host name is not found (11001).
const std::string kB = std::string("ERROR ") + kNoInternetText;

struct TLoginCase {
  const char* name;
  void (*script)(test::TFakeTransport&);
  // Mostly the opposite of the flag expected afterwards, so that a change can be seen; where both
  // are equal, the row shows that the outcome leaves the flag alone.
  bool webBefore;
  std::string token;  // the token afterwards
  bool web;           // the reachability flag afterwards
  std::string returned;
  TLines log;
};

class Login : public testing::TestWithParam<TLoginCase> {};

void PrintTo(const TLoginCase& c, std::ostream* os) { *os << c.name; }

TEST_P(Login, FailureTableRow) {
  const TLoginCase& c = GetParam();
  auto transport = std::make_shared<test::TFakeTransport>();
  c.script(*transport);
  // Starting with a token makes an empty one afterwards mean that it was cleared, and not just
  // never set.
  test::State().Login().SetTokenAndReachable("old-token", c.webBefore);
  test::TLogWatch watch;
  TPlatformSession session(test::State(), transport);
  // The space and the ampersand would break a query joined without encoding. The transport must
  // receive the password unchanged, as the query check below shows.
  EXPECT_EQ(session.GetToken("plant01", "pa ss&"), c.returned);
  EXPECT_EQ(test::State().Login().Token(), c.token);
  EXPECT_EQ(test::State().Login().Reachable(), c.web);
  EXPECT_EQ(watch.Lines(), c.log);
  const auto sent = transport->Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Operation, "Login");
  EXPECT_EQ(sent[0].Query, (std::vector<std::pair<std::string, std::string>>{{"loginId", "plant01"}, {"passWord", "pa ss&"}}));
  EXPECT_EQ(sent[0].ReadTimeout, std::chrono::milliseconds(20000));
  // The login leaves the connect timeout unset, where a heartbeat sets one.
  EXPECT_FALSE(sent[0].ConnectTimeout.has_value());
}

// Only an accepted login leaves a token. An HTTP error and an answer without the expected wrapping
// clear it silently and keep the flag, while a refusal, an unreadable answer or a transport
// failure also lowers the flag. Result may be the string "0" and Token a number, which is stored
// as text. In the last row both the Token member and the value equal to the password are masked in
// the log.
INSTANTIATE_TEST_SUITE_P(
    Table, Login,
    testing::Values(
        TLoginCase{"Accepted", [](test::TFakeTransport& t) { t.Wrapped(R"({"Result":0,"Msg":"成功","Token":"T1"})"); },
                   false, "T1", true, R"({"Result":0,"Msg":"\u6210\u529F","Token":"T1"})", {}},
        TLoginCase{"AcceptedWithStringResultNumberTokenNoMsg",
                   [](test::TFakeTransport& t) { t.Wrapped(R"({"Result":"0","Token":12345})"); }, false, "12345", true,
                   R"({"Result":"0","Token":12345})", {}},
        TLoginCase{"Refused", [](test::TFakeTransport& t) { t.Wrapped(R"({"Result":1,"Msg":"密码错误"})"); }, true, "",
                   false, R"({"Result":1,"Msg":"\u5BC6\u7801\u9519\u8BEF"})", {"ERROR Token验证失败 密码错误"}},
        TLoginCase{"HttpErrorStatus", [](test::TFakeTransport& t) { t.Answer(500, "oops"); }, true, "", true, "", {}},
        TLoginCase{"BareObject", [](test::TFakeTransport& t) { t.Answer(200, R"({"Result":0,"Token":"T"})"); }, false, "",
                   false, "", {}},
        TLoginCase{"Refused10061", [](test::TFakeTransport& t) { t.FailSocket(10061, "Connection refused."); },
                   true, "", false, "", {kA}},
        TLoginCase{"TimedOut10060", [](test::TFakeTransport& t) { t.FailSocket(10060, "Connection timed out."); },
                   true, "", false, "", {kA}},
        TLoginCase{"Reset10054", [](test::TFakeTransport& t) { t.FailSocket(10054, "Connection reset by peer."); },
                   true, "", false, "", {kB}},
        TLoginCase{"HostNotFound11001", [](test::TFakeTransport& t) { t.FailSocket(11001, "Host not found."); },
                   true, "", false, "", {kB}},
        TLoginCase{"ReadTimeOut",
                   [](test::TFakeTransport& t) { t.Fail(TTransportFailure::TimedOut, "Read timed out."); }, true,
                   "", false, "", {"ERROR !GetToken=Read timed out. ="}},
        TLoginCase{"NotAnObject", [](test::TFakeTransport& t) { t.Answer(200, "\"[1,2]\""); }, true, "", false, "",
                   {"ERROR !GetToken=JSON answer is not an object =\"[1,2]\""}},
        TLoginCase{"RefusalWithoutMsg", [](test::TFakeTransport& t) { t.Wrapped(R"({"Result":2})"); }, true, "", false,
                   "", {"ERROR !GetToken=JSON member \"Msg\" not found =\"{\\\"Result\\\":2}\""}},
        TLoginCase{"ResultNotAnInteger", [](test::TFakeTransport& t) { t.Wrapped(R"({"Result":"abc","Msg":""})"); },
                   true, "", false, "",
                   {"ERROR !GetToken='abc' is not a valid integer value =\"{\\\"Result\\\":\\\"abc\\\",\\\"Msg\\\":\\\"\\\"}\""}},
        TLoginCase{"SecretsNeverLogged",
                   [](test::TFakeTransport& t) { t.Wrapped(R"({"Result":"x","Token":"SECRET-T","Echo":"pa ss&"})"); },
                   true, "", false, "",
                   {"ERROR !GetToken='x' is not a valid integer value =\"{\\\"Result\\\":\\\"x\\\",\\\"Token\\\":\\\"***\\\",\\\"Echo\\\":\\\"***\\\"}\""}}),
    [](const testing::TestParamInfo<TLoginCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vestrel
