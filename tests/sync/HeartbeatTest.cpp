/*
 * Drives the session's heartbeat against a scripted transport and checks what it sends, returns
 * and logs, and which token and reachability flag it leaves behind. The session reads and writes
 * the login held in the shared test state, so a test sets that state and queues the answers before
 * it calls SynOnLine. One table covers beats that may log in and send again, the other covers
 * single failures that must not. Separate tests cover the limit on resends, the reopening of the
 * gate and a login that happens while a beat is waiting.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "config/ProfileFile.h"
#include "support/FakeTransport.h"
#include "support/TestEnv.h"
#include "sync/PlatformSession.h"

namespace vestrel {
namespace {

using TLines = std::vector<std::string>;
using TQuery = std::vector<std::pair<std::string, std::string>>;

// The token "NEW" differs from the ones set beforehand, so a later "SynOnLine token=NEW" proves
// that the beat used this login's answer.
const std::string kLoginOk = R"({"Result":0,"Msg":"","Token":"NEW"})";
const std::string kLoginRefused = R"({"Result":1,"Msg":"账号错误"})";

class Heartbeat : public testing::Test {
 protected:
  // A beat that has to log in takes its credentials from this file; the scenario test expects
  // exactly these two values in the Login request.
  void SetUp() override {
    const auto cfg = test::TestFolder() / "VestrelAutoService.cfg";
    WriteProfileValue(cfg, "Service", "loginId", "plant01");
    WriteProfileValue(cfg, "Service", "passWord", "secret");
  }
  std::shared_ptr<test::TFakeTransport> transport = std::make_shared<test::TFakeTransport>();
  TPlatformSession session{test::State(), transport};

  // The operations sent, with the token each beat carried.
  TLines Sent() const {
    // Besides listing the operations, this checks that a beat carries a single query item and sets
    // both timeouts to 30 seconds, so a test that calls it checks those as well.
    TLines out;
    for (const auto& r : transport->Sent()) {
      if (r.Operation == "SynOnLine") {
        EXPECT_EQ(r.Query.size(), 1u);
        // The "?" keeps a beat without a query from being indexed; it then shows up as a mismatch
        // in the compared list.
        out.push_back("SynOnLine token=" + (r.Query.empty() ? std::string("?") : r.Query[0].second));
        EXPECT_EQ(r.ReadTimeout, std::chrono::milliseconds(30000));
        EXPECT_EQ(r.ConnectTimeout, std::chrono::milliseconds(30000));
      } else {
        out.push_back(r.Operation);
      }
    }
    return out;
  }
};

// The heartbeat's scenarios: with or without a token, the login's outcome, a rejected token.
struct TBeatScenario {
  const char* name;
  std::optional<std::string> tokenBefore;  // reachable; none: no login yet
  std::vector<std::string> answers;        // wrapped answer objects, in the order they come
  // Left empty, it means the text is not compared.
  std::optional<std::string> returns;      // the beat's answer text, when it matters
  TLines sent;
  // No value skips the check, whereas an empty list would demand that nothing was logged.
  std::optional<TLines> log;
  std::string tokenAfter;
  std::optional<bool> webAfter;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of the raw
// bytes of the struct.
void PrintTo(const TBeatScenario& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds only the parameter. TestWithParam would bring in testing::Test a second
// time, as Heartbeat already derives from it.
class HeartbeatScenario : public Heartbeat, public testing::WithParamInterface<TBeatScenario> {};

TEST_P(HeartbeatScenario, Row) {
  const TBeatScenario& c = GetParam();
  // Without a value the login is left alone, and the row counts on there being no token, which is
  // why it expects a Login first.
  if (c.tokenBefore) test::State().Login().SetTokenAndReachable(*c.tokenBefore, true);
  for (const std::string& answer : c.answers) transport->Wrapped(answer);
  test::TLogWatch watch;
  const std::string returned = session.SynOnLine();
  // After a resend the caller still gets the first answer: the row with the rejected token expects
  // the text with Result -1, although the second beat was accepted.
  if (c.returns) {
    EXPECT_EQ(returned, *c.returns) << "the first answer's text";
  }
  EXPECT_EQ(Sent(), c.sent);
  for (const auto& request : transport->Sent()) {
    if (request.Operation == "Login") {
      EXPECT_EQ(request.Query, (TQuery{{"loginId", "plant01"}, {"passWord", "secret"}}));
    }
  }
  if (c.log) {
    EXPECT_EQ(watch.Lines(), *c.log);
  }
  EXPECT_EQ(test::State().Login().Token(), c.tokenAfter);
  if (c.webAfter) {
    EXPECT_EQ(test::State().Login().Reachable(), *c.webAfter);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, HeartbeatScenario,
    testing::Values(
        TBeatScenario{"AcceptedWithAValidToken", "T", {R"({"Msg":"在线","Result":0})"},
                      R"({"Msg":"\u5728\u7EBF","Result":0})", {"SynOnLine token=T"}, TLines{"INFO SynOnLine OK"}, "T",
                      true},
        TBeatScenario{"LogsInFirstWithoutAToken", std::nullopt, {kLoginOk, R"({"Msg":"","Result":0})"}, std::nullopt,
                      {"Login", "SynOnLine token=NEW"}, std::nullopt, "NEW", true},
        TBeatScenario{"SentWithAnEmptyTokenWhenTheLoginIsRefused", std::nullopt,
                      {kLoginRefused, R"({"Msg":"用户未登录或已超时","Result":3})"}, std::nullopt,
                      {"Login", "SynOnLine token="}, TLines{"ERROR Token验证失败 账号错误"}, "", false},
        TBeatScenario{"RejectedTokenIsClearedAndTheBeatSentAgain", "OLD",
                      {R"({"Msg":"超时","Result":-1})", kLoginOk, R"({"Msg":"","Result":0})"},
                      R"({"Msg":"\u8D85\u65F6","Result":-1})", {"SynOnLine token=OLD", "Login", "SynOnLine token=NEW"},
                      TLines{"ERROR SynOnLine 验证失败 超时", "INFO SynOnLine OK"}, "NEW", true},
        TBeatScenario{"ResendStopsWhenTheFreshLoginFails", "OLD", {R"({"Msg":"","Result":-1})", kLoginRefused},
                      std::nullopt, {"SynOnLine token=OLD", "Login"}, std::nullopt, "", false}),
    [](const testing::TestParamInfo<TBeatScenario>& info) { return std::string(info.param.name); });

// The platform refuses every token here. Without a bound the session would log in and beat for
// ever.
TEST_F(Heartbeat, ResendsAreBounded) {
  test::State().Login().SetTokenAndReachable("OLD", true);
  transport->Wrapped(R"({"Msg":"","Result":-1})");
  // One resend uses up two answers, the login's and the next beat's.
  for (int i = 0; i < kMaxHeartbeatResends; ++i) {
    transport->Wrapped(kLoginOk);
    transport->Wrapped(R"({"Msg":"","Result":-1})");
  }
  session.SynOnLine();
  // Nothing left over means that all allowed resends took place, and the count below that none
  // came on top. With a limit of 2 it would be 1 + 2 * 2 = 5 operations.
  EXPECT_EQ(transport->Pending(), 0u);
  EXPECT_EQ(Sent().size(), 1u + 2u * kMaxHeartbeatResends);
  // The token from the last login is cleared as well, even though no further resend follows.
  EXPECT_EQ(test::State().Login().Token(), "");
}

// The beat has to go out while the flag is false, because its accepted answer is what sets the
// flag again.
TEST_F(Heartbeat, AnAcceptedBeatReopensTheGate) {
  // A reset connection during a download closed the gate; the platform answers beats again.
  test::State().Login().SetTokenAndReachable("T", false);
  transport->Wrapped(R"({"Msg":"","Result":0})");
  session.SynOnLine();
  EXPECT_TRUE(test::State().Login().Reachable());
  EXPECT_TRUE(PassesReachabilityGate(session.State().Login()));
}

TEST_F(Heartbeat, OnlyTheTokenThatFailedIsCleared) {
  // While the beat with token T waits for its answer, a login elsewhere stores a fresh token: the
  // refusal of T must not throw the fresh one away.
  const struct {
    const char* name;
    void (*script)(test::TFakeTransport&);
    // The flag expected after the concurrent login. A refused connection says something about the
    // platform, not about one token, so it lowers the flag even though the other login has just
    // raised it.
    bool web;
  } cases[] = {
      {"data error", [](test::TFakeTransport& t) { t.Wrapped(R"({"Msg":"","Result":-2})"); }, true},
      {"refused connection", [](test::TFakeTransport& t) { t.FailSocket(10061, "refused."); }, false},
  };
  for (const auto& c : cases) {
    test::State().Login().SetTokenAndReachable("T", true);
    c.script(*transport);
    // The hook runs while the request is in the transport, so the token changes after the beat
    // took "T" and before the outcome is handled.
    transport->OnPost = [](const TPlatformRequest&) { test::State().Login().SetTokenAndReachable("FRESH", true); };
    session.SynOnLine();
    EXPECT_EQ(test::State().Login().Token(), "FRESH") << c.name;
    EXPECT_EQ(test::State().Login().Reachable(), c.web) << c.name;
    // Without a concurrent login the failed token goes, as before.
    test::State().Login().SetTokenAndReachable("T", true);
    // Left in place, the hook would store "FRESH" again and the token could not end up empty.
    transport->OnPost = nullptr;
    c.script(*transport);
    session.SynOnLine();
    EXPECT_EQ(test::State().Login().Token(), "") << c.name;
  }
}

// One failure of a single beat that starts with the token "T" and the flag set.
struct TBeatCase {
  const char* name;
  void (*script)(test::TFakeTransport&);
  std::string token;  // the token afterwards (before: "T", reachable)
  bool web;
  // Only whether any text is returned, not which.
  bool returnsText;
  // Compared in full, so an empty list means the outcome must stay silent.
  TLines log;
};

class HeartbeatOutcome : public Heartbeat, public testing::WithParamInterface<TBeatCase> {};

void PrintTo(const TBeatCase& c, std::ostream* os) { *os << c.name; }

TEST_P(HeartbeatOutcome, FailureTableRow) {
  const TBeatCase& c = GetParam();
  c.script(*transport);
  test::State().Login().SetTokenAndReachable("T", true);
  test::TLogWatch watch;
  const std::string returned = session.SynOnLine();
  EXPECT_EQ(!returned.empty(), c.returnsText) << returned;
  EXPECT_EQ(test::State().Login().Token(), c.token);
  EXPECT_EQ(test::State().Login().Reachable(), c.web);
  EXPECT_EQ(watch.Lines(), c.log);
  // None of these outcomes leads to a login or a resend; that is left to Result -1.
  EXPECT_EQ(transport->Sent().size(), 1u);
}

// The token survives an unknown Result, an HTTP error and an answer that holds no object. It is
// cleared by a data error, a missing Msg, a Result that is no integer and the transport failures.
// The flag falls only for the two socket errors: a read timeout clears the token but leaves the
// platform marked reachable.
INSTANTIATE_TEST_SUITE_P(
    Table, HeartbeatOutcome,
    testing::Values(
        TBeatCase{"DataError", [](test::TFakeTransport& t) { t.Wrapped(R"({"Msg":"坏","Result":-2})"); }, "", true, true,
                  {"ERROR SynOnLine 数据错误 坏"}},
        TBeatCase{"OtherResult", [](test::TFakeTransport& t) { t.Wrapped(R"({"Msg":"","Result":3})"); }, "T", true, true,
                  {}},
        TBeatCase{"Http503", [](test::TFakeTransport& t) { t.Answer(503, "busy"); }, "T", true, false, {}},
        TBeatCase{"NoAnswerObject", [](test::TFakeTransport& t) { t.Answer(200, "garbage"); }, "T", true, false, {}},
        TBeatCase{"WithoutMsg", [](test::TFakeTransport& t) { t.Wrapped(R"({"Result":0})"); }, "", true, false,
                  {"ERROR !SynOnLine=JSON member \"Msg\" not found"}},
        TBeatCase{"ResultNotAnInteger", [](test::TFakeTransport& t) { t.Wrapped(R"({"Msg":"","Result":"x"})"); }, "",
                  true, false, {"ERROR !SynOnLine='x' is not a valid integer value"}},
        TBeatCase{"Refused10061", [](test::TFakeTransport& t) { t.FailSocket(10061, "refused."); }, "", false,
                  false, {std::string("ERROR ") + kPlatformUnreachableText}},
        TBeatCase{"HostNotFound11001", [](test::TFakeTransport& t) { t.FailSocket(11001, "not found."); }, "",
                  false, false, {std::string("ERROR ") + kNoInternetText}},
        TBeatCase{"ReadTimeOut",
                  [](test::TFakeTransport& t) { t.Fail(TTransportFailure::TimedOut, "Read timed out."); }, "", true,
                  false, {"ERROR !SynOnLine=Read timed out."}}),
    [](const testing::TestParamInfo<TBeatCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vestrel
