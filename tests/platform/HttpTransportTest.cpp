// The real transport and the login/heartbeat against the platform stand-in on loopback.

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "PlatformSim.h"
#include "config/ProfileFile.h"
#include "support/TestEnv.h"
#include "platform/HttpTransport.h"
#include "platform/PlatformCalls.h"
#include "sync/PlatformSession.h"

namespace vestrel {
namespace {

using sim::TPlatformSim;
using sim::TSimMode;

class Transport : public testing::Test {
 protected:
  void SetUp() override {
    sim::TSimOptions options;
    // Port 0 lets the system pick a free port, so the real number is read with Port() only after
    // Start().
    options.Port = 0;
    options.Accounts = {{"plant01", "secret"}, {"plant02", "other"}};
    simulator = std::make_unique<TPlatformSim>(options);
    simulator->Start();
    transport = std::make_shared<THttpTransport>("127.0.0.1", simulator->Port(), test::State().PlatformCalls());
  }

  TPlatformRequest Request(const std::string& op, std::chrono::milliseconds read = std::chrono::milliseconds(5000)) {
    TPlatformRequest request;
    request.Operation = op;
    request.ReadTimeout = read;
    return request;
  }

  // The call's failure (a Protocol failure "no error" when it was answered).
  ETransportError FailureOf(TPlatformTransport& t, const TPlatformRequest& request) {
    // Only ETransportError is turned into a result; another exception type would escape and fail
    // the test. A cancelled call has to arrive here as well, since the cancel test compares its
    // text through ErrorOf.
    try {
      t.Post(request);
    } catch (const ETransportError& e) {
      return e;
    }
    return ETransportError(TTransportFailure::Protocol, "no error");
  }
  std::string ErrorOf(TPlatformTransport& t, const TPlatformRequest& request) { return FailureOf(t, request).what(); }

  std::unique_ptr<TPlatformSim> simulator;
  std::shared_ptr<THttpTransport> transport;
};

TEST_F(Transport, SendsHeadersAndAQueryThatDecodesToTheValues) {
  TPlatformRequest request = Request("SynProductionInfo");
  // 1 MiB in a single value shows that the query is neither cut nor refused for its length.
  const std::string big(1024 * 1024, 'x');
  request.Add("token", "");
  request.Add("data", "{\"msg\":\"a&b=c+d 中%\"}");
  request.Add("big", big);
  const TPlatformAnswer answer = transport->Post(request);
  EXPECT_EQ(answer.Status, 200);
  const auto received = simulator->Requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].Operation, "SynProductionInfo");
  // Comparing the whole list checks the order of the pairs and the empty token too, not just the
  // awkward characters in data.
  EXPECT_EQ(received[0].Query, request.Query);
  const auto& h = received[0].Headers;
  EXPECT_EQ(h.at("authorization"), "Basic Og==");
  EXPECT_EQ(h.at("cache-control"), "no-cache");
  EXPECT_EQ(h.at("accept"), "application/json");
  EXPECT_NE(h.at("content-type").find("application/json"), std::string::npos);
  EXPECT_NE(h.at("content-type").find("charset=utf-8"), std::string::npos);
  // All values travel in the query, so the POST has an empty body and must still declare its
  // length.
  EXPECT_EQ(h.at("content-length"), "0");
}

TEST_F(Transport, FailuresCarryTheSocketErrorNumbers) {
  // Wine hands a reset that arrives before the reader waits to it as an orderly end (never seen on
  // Linux): the stand-in resets 100 ms after the request, when the reader waits. The reset is still
  // tried up to ten times; each try must fail as one of the two, and one must carry the number.
  ETransportError reset(TTransportFailure::Protocol, "not tried");
  for (int attempt = 0; attempt < 10; ++attempt) {
    simulator->Misbehave("Login", TSimMode::Reset, 1, std::chrono::milliseconds(100));
    reset = FailureOf(*transport, Request("Login"));
    // The reset has shown its number, so the loop ends before the checks for an orderly end, which
    // it would fail. If no try carries 10054, the loop runs out and the checks after it fail.
    if (reset.SocketError() == 10054) break;
    EXPECT_EQ(reset.Kind(), TTransportFailure::Closed);
    EXPECT_STREQ(reset.what(), "Connection Closed Gracefully.");
  }
  EXPECT_EQ(reset.Kind(), TTransportFailure::Socket);
  EXPECT_EQ(reset.SocketError(), 10054);
  EXPECT_NE(std::string(reset.what()).find("Socket Error # 10054"), std::string::npos) << reset.what();
  EXPECT_EQ(ClassifyNetworkFailure(reset), TNetworkFailure::NoInternet);

  simulator->Misbehave("Login", TSimMode::Close);
  const ETransportError closed = FailureOf(*transport, Request("Login"));
  EXPECT_EQ(closed.Kind(), TTransportFailure::Closed);
  EXPECT_STREQ(closed.what(), "Connection Closed Gracefully.");
  EXPECT_EQ(ClassifyNetworkFailure(closed), TNetworkFailure::Other);

  simulator->Misbehave("Login", TSimMode::Slow, 1, std::chrono::milliseconds(3000));
  // The answer is held back for 3000 ms and the read gives up after 200 ms, so the timeout comes
  // first by a wide margin.
  const ETransportError timedOut = FailureOf(*transport, Request("Login", std::chrono::milliseconds(200)));
  EXPECT_EQ(timedOut.Kind(), TTransportFailure::TimedOut);
  EXPECT_STREQ(timedOut.what(), "Read timed out.");
  EXPECT_EQ(ClassifyNetworkFailure(timedOut), TNetworkFailure::Other);

  // The resolver passed in finds no host, so the failure needs no real name lookup and does not
  // depend on the machine's network.
  THttpTransport unknownHost("platform.example", 8125, test::State().PlatformCalls(),
                              [](const std::string&) { return std::nullopt; });
  const ETransportError notFound = FailureOf(unknownHost, Request("Login"));
  EXPECT_EQ(notFound.SocketError(), 11001);
  EXPECT_NE(std::string(notFound.what()).find("Socket Error # 11001"), std::string::npos) << notFound.what();
  EXPECT_EQ(ClassifyNetworkFailure(notFound), TNetworkFailure::NoInternet);

  // The port is noted before the stop: it was just in use here, and with the listener gone a
  // connection to it is refused.
  const uint16_t closedPort = simulator->Port();
  simulator->Stop();
  THttpTransport refused("127.0.0.1", closedPort, test::State().PlatformCalls());
  const ETransportError refusal = FailureOf(refused, Request("Login"));
  EXPECT_EQ(refusal.SocketError(), 10061);
  EXPECT_NE(std::string(refusal.what()).find("Socket Error # 10061"), std::string::npos) << refusal.what();
  // A login's URL carries loginId and passWord in its query, so an error text that quoted the URL
  // would spread them to wherever the text is shown.
  EXPECT_EQ(std::string(refusal.what()).find("Login"), std::string::npos) << "no URL in error texts";
  EXPECT_EQ(ClassifyNetworkFailure(refusal), TNetworkFailure::Unreachable);
}

TEST_F(Transport, LoginAndHeartbeatAgainstTheStandIn) {
  const auto cfg = test::TestFolder() / "VestrelAutoService.cfg";
  WriteProfileValue(cfg, "Service", "loginId", "plant01");
  WriteProfileValue(cfg, "Service", "passWord", "secret");
  TPlatformSession session(test::State(), transport);
  test::TLogWatch watch;
  EXPECT_NE(session.SynOnLine().find("\"Result\":0"), std::string::npos);
  const std::string first = test::State().Login().Token();
  EXPECT_FALSE(first.empty());
  EXPECT_TRUE(test::State().Login().Reachable());

  // The next heartbeat is sent with a token the platform no longer accepts. It returns the
  // refusal, Result -1, yet leaves a new token behind, and the log shows a heartbeat that
  // succeeded after the refused one. A caller therefore sees the failure although the session has
  // already recovered.
  simulator->ExpireTokens();
  EXPECT_NE(session.SynOnLine().find("\"Result\":-1"), std::string::npos);
  EXPECT_FALSE(test::State().Login().Token().empty());
  EXPECT_NE(test::State().Login().Token(), first);
  EXPECT_EQ(watch.Lines(), (std::vector<std::string>{"INFO SynOnLine OK", "ERROR SynOnLine 验证失败 用户未登录或已超时",
                                                     "INFO SynOnLine OK"}));

  // A login answered with HTTP 500 clears the token but leaves the platform marked reachable. The
  // pairing of token and flag checked in the next test therefore covers accepted and refused
  // logins, not this case.
  simulator->Misbehave("Login", TSimMode::Http500);
  EXPECT_EQ(session.GetToken("plant01", "secret"), "");
  EXPECT_EQ(test::State().Login().Token(), "");
  EXPECT_TRUE(test::State().Login().Reachable());
}

TEST_F(Transport, ConcurrentLoginsLeaveAConsistentState) {
  // Each login writes token and flag in one step: whoever looks, while logins run, sees a token
  // exactly when the flag is up.
  std::atomic<int> writersLeft{8};
  std::atomic<int> reads{0};
  std::atomic<int> inconsistent{0};
  std::thread reader([&] {
    while (writersLeft > 0) {
      // Both values come from one call. With two separate getters a login could fall between them
      // and look like a mismatch that was never stored.
      const auto [token, web] = test::State().Login().TokenAndReachable();
      // The two are equal exactly in the forbidden states: an empty token with the flag up, or a
      // token with the flag down.
      if (token.empty() == web) ++inconsistent;
      ++reads;
    }
  });
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([this, i, &writersLeft] {
      // Each thread has its own session; what they share, and what is under test, is the login
      // state and the transport.
      TPlatformSession session(test::State(), transport);
      for (int k = 0; k < 10; ++k) {
        // Even and odd threads start with opposite logins and then alternate, so accepted and
        // refused ones overlap all the time: thread 0 begins with the wrong password, thread 1
        // with the right one.
        if ((i + k) % 2) session.GetToken("plant01", "secret");
        else session.GetToken("plant02", "wrong");
      }
      --writersLeft;
    });
  }
  for (auto& t : threads) t.join();
  reader.join();
  // Without at least one look by the reader, zero mismatches would prove nothing.
  EXPECT_GT(reads, 0);
  EXPECT_EQ(inconsistent, 0);
  // Each login writes both values in one step: a token exactly when the platform accepted.
  EXPECT_EQ(!test::State().Login().Token().empty(), test::State().Login().Reachable());
  // Which of the concurrent logins ended last depends on scheduling, so one more with a known
  // outcome shows that the state still follows a login.
  TPlatformSession last(test::State(), transport);
  last.GetToken("plant01", "secret");
  EXPECT_FALSE(test::State().Login().Token().empty());
  EXPECT_TRUE(test::State().Login().Reachable());
}

TEST_F(Transport, ACancelledCallEndsAtOnceAndNewCallsWaitForTheResume) {
  // The answer takes 60 s and the read would wait 90 s, so within the 20 s allowed below only the
  // cancel can end the call. The delay applies to one request, which lets the last call of the
  // test be answered normally.
  simulator->Misbehave("SynOnLine", TSimMode::Slow, 1, std::chrono::milliseconds(60000));
  std::promise<std::string> outcome;
  std::thread call([&] { outcome.set_value(ErrorOf(*transport, Request("SynOnLine", std::chrono::milliseconds(90000)))); });
  // Waits up to 10 s (2000 times 5 ms) for the request to arrive, so that the cancel meets a call
  // waiting for its answer and not one still to be sent.
  for (int i = 0; i < 2000 && simulator->Requests().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_FALSE(simulator->Requests().empty());
  test::State().PlatformCalls().Cancel();
  auto result = outcome.get_future();
  // Bounded only so a failure cannot hang the run; the answer would come after 60 s.
  ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  call.join();
  EXPECT_EQ(result.get(), kCallCancelled);
  EXPECT_EQ(ErrorOf(*transport, Request("SynOnLine")), kCallCancelled) << "a new call while stopping";
  // Still one request: the call made while cancelled was turned away before anything reached the
  // platform.
  EXPECT_EQ(simulator->Requests().size(), 1u);
  test::State().PlatformCalls().Resume();
  EXPECT_EQ(transport->Post(Request("SynOnLine")).Status, 200);
}

}  // namespace
}  // namespace vestrel
