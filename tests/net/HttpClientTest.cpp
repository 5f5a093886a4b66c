// The program's outgoing HTTP over plain http: straight, through a proxy of the tests' own (with
// and without its login), around it by NoProxy, and ended at once by a cancel.

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "net/HttpClient.h"
#include "support/ConnectProxy.h"
#include "support/TakenPort.h"
#include "support/WebhookReceiver.h"

namespace vestrel {
namespace {

using namespace std::chrono_literals;

TSystemProxy NoSystemProxy(const std::string&) { return {}; }

TOutgoingRequest Post(const std::string& url, const std::string& body = "{}") {
  TOutgoingRequest request;
  request.Url = ParseUrl(url);
  request.Headers = {{"Content-Type", "application/json"}};
  request.Body = body;
  request.ConnectTimeout = 2s;
  request.ReadTimeout = 2s;
  return request;
}

// The failure of a call that must fail.
ETransportError FailureOf(const THttpClient& client, const TOutgoingRequest& request) {
  THttpCancel cancel;
  try {
    client.Send(request, cancel);
  } catch (const ETransportError& e) {
    return e;
  }
  ADD_FAILURE() << "the call was answered";
  return ETransportError(TTransportFailure::Protocol, "answered");
}

TEST(HttpClient, GoesThroughTheProxyWithItsLoginAndAroundItByNoProxy) {
  test::TWebhookReceiver upstream;
  test::TConnectProxy proxy("plantit:pa55:word");
  const std::string target = "http://127.0.0.1:" + std::to_string(upstream.Port()) + "/send?key=K3Y";
  const std::string proxyAt = "127.0.0.1:" + std::to_string(proxy.Port());
  THttpCancel cancel;

  const THttpClient withLogin({"", {"http://plantit:pa55%3Aword@" + proxyAt, ""}}, {}, NoSystemProxy);
  const TOutgoingAnswer answer = withLogin.Send(Post(target, R"({"n":1})"), cancel);
  EXPECT_EQ(answer.Status, 200);
  EXPECT_EQ(answer.Route.Shown(), "proxy http://" + proxyAt + " ([Network] Proxy)");
  ASSERT_EQ(upstream.Messages().size(), 1u);
  EXPECT_EQ(upstream.Messages()[0].Target, "/send?key=K3Y");
  EXPECT_EQ(upstream.Messages()[0].Body, R"({"n":1})");
  ASSERT_EQ(proxy.Requests().size(), 1u);
  EXPECT_EQ(proxy.Requests()[0], "POST " + target);

  struct TCase {
    const char* Proxy;
    const char* Said;
  };
  const TCase refused[] = {
      {"http://", "the proxy wants a login"},
      {"http://plantit:wrong@", "the proxy refused the login"},
  };
  for (const TCase& c : refused) {
    const THttpClient client({"", {c.Proxy + proxyAt, ""}}, {}, NoSystemProxy);
    const ETransportError failure = FailureOf(client, Post(target));
    EXPECT_EQ(failure.Kind(), TTransportFailure::Proxy) << failure.what();
    EXPECT_NE(std::string(failure.what()).find("HTTP 407"), std::string::npos) << failure.what();
    EXPECT_NE(std::string(failure.what()).find(c.Said), std::string::npos) << failure.what();
    EXPECT_EQ(std::string(failure.what()).find("wrong"), std::string::npos) << failure.what();
  }
  EXPECT_EQ(upstream.Messages().size(), 1u);

  const THttpClient bypassing({"", {"http://" + proxyAt, "localhost, 127.0.0.1"}}, {}, NoSystemProxy);
  EXPECT_TRUE(bypassing.Send(Post(target), cancel).Route.Direct);
  EXPECT_EQ(upstream.Messages().size(), 2u);
  EXPECT_EQ(proxy.Requests().size(), 3u) << "the bypassed call never reached the proxy";

  // The system's proxy (HTTP_PROXY) is taken when the settings name none, but never for this PC's
  // loopback, which a proxy elsewhere could not reach: a host that resolves here goes through it.
  const THttpClient bySystem({}, [](const std::string&) { return std::vector<std::string>{"127.0.0.1"}; },
                             [&](const std::string&) { return TSystemProxy{"http://plantit:pa55%3Aword@" + proxyAt, "", "HTTP_PROXY"}; });
  EXPECT_TRUE(bySystem.Send(Post(target), cancel).Route.Direct);
  EXPECT_EQ(upstream.Messages().size(), 3u);
  EXPECT_EQ(proxy.Requests().size(), 3u);
  EXPECT_EQ(bySystem.RouteOf(ParseUrl("http://robot.example/x")).Shown(), "proxy http://" + proxyAt + " (HTTP_PROXY)");
}

TEST(HttpClient, AProxyThatIsDownIsSaidAsTheProxys) {
  const THttpClient client({"", {"http://127.0.0.1:" + std::to_string(test::ClosedLoopbackPort()), ""}}, {}, NoSystemProxy);
  const ETransportError failure = FailureOf(client, Post("http://127.0.0.1:9/x"));
  EXPECT_EQ(failure.Kind(), TTransportFailure::Proxy);
  EXPECT_NE(std::string(failure.what()).find("cannot be reached: Socket Error # 10061"), std::string::npos) << failure.what();
  const THttpClient unreadable({"", {"socks5://127.0.0.1:1080", ""}}, {}, NoSystemProxy);
  EXPECT_EQ(FailureOf(unreadable, Post("http://127.0.0.1:9/x")).Kind(), TTransportFailure::Proxy);
}

// A peer that takes the connection and never answers holds nobody: a cancel from another thread
// ends the call at once, and a cancel pulled before the call ends it before it starts.
TEST(HttpClient, ACancelEndsACallInFlightAtOnce) {
  const test::TTakenPort silent;
  const THttpClient client({}, {}, NoSystemProxy);
  TOutgoingRequest request = Post("http://127.0.0.1:" + std::to_string(silent.Port()) + "/x");
  request.ReadTimeout = 30s;
  THttpCancel cancel;
  auto call = std::async(std::launch::async, [&] { client.Send(request, cancel); });
  std::this_thread::sleep_for(200ms);
  const auto pulled = std::chrono::steady_clock::now();
  cancel.Cancel();
  EXPECT_THROW(call.get(), ECallCancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - pulled, 1s);
  const auto again = std::chrono::steady_clock::now();
  EXPECT_THROW(client.Send(request, cancel), ECallCancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - again, 100ms);
}

}  // namespace
}  // namespace vestrel
