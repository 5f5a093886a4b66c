// The local API's listener: connections, request heads, bounds, the clients rule and the stop.
#include "webapi/WebApiFixture.h"

namespace vestrel {
namespace {

using TLines = std::vector<std::string>;
using TQuery = std::vector<std::pair<std::string, std::string>>;
class Listener : public test::WebApiFixture {};

// Both requests go over one connection, so the first answer must leave it open and leave no stray
// bytes before the second.
TEST_F(Listener, ExpectContinueAndAbsoluteTargets) {
  test::State().Login().SetTokenAndReachable("T", true);
  transport->Wrapped(R"({"Result":0,"Msg":""})");
  transport->Wrapped(R"({"Result":0,"Msg":""})");
  test::THttpConnection connection(port);
  // The .NET Framework's client sends the headers, then waits for 100 Continue before the body.
  const std::string body = "a=1";
  connection.SendRaw("POST /SynOnLine HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Type: "
                     "application/x-www-form-urlencoded\r\nContent-Length: 3\r\n\r\n");
  // Exactly the interim answer: 21 characters of status line and two line ends of 2 make 25. The
  // final answer's bytes are left for Read().
  EXPECT_EQ(connection.ReadRaw(25), "HTTP/1.1 100 Continue\r\n\r\n");
  connection.SendRaw(body);
  EXPECT_EQ(connection.Read().Status, 200);
  // The request line carries a full URL, as clients send to a proxy; it must reach the same action
  // as the bare path, with the query cut off.
  const auto absolute =
      connection.Request("POST", "http://127.0.0.1:" + std::to_string(port) + "/SynOnLine?x=1");
  EXPECT_EQ(absolute.Status, 200);
  EXPECT_EQ(absolute.Body, R"({"Result":0,"Msg":""})");
}

TEST_F(Listener, OversizedBodiesAreRefusedBeforeRouting) {
  test::TLogWatch log;
  test::THttpConnection connection(port);
  // One byte over the limit: 5120 KiB is 5242880 bytes. No body follows, so the 413 must come from
  // the announced length alone.
  connection.SendRaw("POST /SynOnLine HTTP/1.1\r\nHost: x\r\nContent-Length: 5242881\r\n\r\n");
  const auto reply = connection.Read();
  EXPECT_EQ(reply.Status, 413);
  EXPECT_EQ(reply.Header("Server"), ServerSignature());
  EXPECT_TRUE(reply.Has("Date"));
  EXPECT_NE(reply.Body.find("Request size exceeded the max allowed size [5120 KiB] (2)"), std::string::npos);
  EXPECT_TRUE(connection.ClosedByServer());
  // A chunked body that grows beyond the limit is refused as well.
  test::THttpConnection chunked(port);
  chunked.SendRaw("POST /SynOnLine HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n");
  // One chunk is 1048576 bytes, written as "100000" in hex. Five of them make exactly the 5 MiB
  // limit and the sixth passes it, so the refusal has to come from counting as the body arrives,
  // with no length announced.
  const std::string chunk(1 << 20, 'a');
  char size[16];
  std::snprintf(size, sizeof size, "%x\r\n", static_cast<unsigned>(chunk.size()));
  for (int i = 0; i < 6; ++i) {
    try {
      chunked.SendRaw(size + chunk + "\r\n");
    } catch (const std::exception&) {
      break;  // the server has closed it already
    }
  }
  EXPECT_EQ(chunked.Read().Status, 413);
  EXPECT_TRUE(log.Lines().empty());  // never routed
}

// Clients outside AllowedClients get 403 once their request's head is in, the body unread.
// Connections beyond the cap get a 503 at once and are closed; the ones served go on, and once
// they go a new one is served again. The log says so once, not once per connection.
TEST(WebApiConnections, BeyondTheCapAreRefusedCleanly) {
  TListenerOptions options;
  options.Address = "127.0.0.1";
  options.Port = 0;
  options.MaxConnections = 3;
  THttpListener listener(options, [](const THttpRequest&) { THttpResponse r; r.Status = 200; r.Body = "ok"; return r; },
                         [](int status, const std::string& message) { return ErrorAnswer(status, message, "EMVCException"); });
  listener.Activate();
  test::TLogWatch log;
  std::vector<std::unique_ptr<test::THttpConnection>> idle;
  // These connections send nothing yet, and still take up all three places: the cap counts open
  // connections, not requests.
  for (int i = 0; i < 3; ++i) idle.push_back(std::make_unique<test::THttpConnection>(listener.Port()));
  // Two refusals are needed to show that the second adds no line to the log. Neither connection
  // sends a request, so the 503 must come unasked.
  for (int i = 0; i < 2; ++i) {
    test::THttpConnection beyond(listener.Port());
    const auto reply = beyond.Read();
    EXPECT_EQ(reply.Status, 503);
    EXPECT_EQ(reply.Header("Retry-After"), "5");
    EXPECT_TRUE(beyond.ClosedByServer());
  }
  EXPECT_EQ(idle[0]->Request("GET", "/x").Status, 200) << "the connections served go on";
  idle.clear();
  // The server learns of the closed connections in its own time, so the first tries may still be
  // refused. Each try opens a new connection because a refused one is closed.
  EXPECT_TRUE(test::WaitUntil([&] {
    test::THttpConnection again(listener.Port());
    return again.Request("GET", "/x").Status == 200;
  }, std::chrono::seconds(5)));
  EXPECT_EQ(log.Lines(), (TLines{"WARNING HTTP listener: 1 connections refused: 3 are served at once"}));
}

TEST(WebApiClients, RefusedBeforeTheBodyIsRead) {
  TListenerOptions options;
  options.Address = "127.0.0.1";
  options.Port = 0;
  options.AllowsClient = [](const std::string& client) { return client == "10.9.9.9"; };
  int handled = 0;
  THttpListener listener(options, [&](const THttpRequest&) { ++handled; return THttpResponse{}; },
                         [](int status, const std::string& message) { return ErrorAnswer(status, message, "EMVCException"); });
  listener.Activate();
  test::TLogWatch log;
  test::THttpConnection connection(listener.Port());
  // The head announces a body that never comes: an answer proves it was not waited for.
  connection.SendRaw("POST /GetToken HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n");
  const auto reply = connection.Read();
  EXPECT_EQ(reply.Status, 403);
  EXPECT_TRUE(connection.ClosedByServer());
  EXPECT_EQ(handled, 0);
  EXPECT_EQ(log.Lines(), (TLines{"WARNING POST:/GetToken [127.0.0.1] -> 403 Forbidden: the address is not in "
                                 "[Service] AllowedClients"}));
}

TEST_F(Listener, MalformedRequestsAndIdleConnectionsEndWithoutHarm) {
  // The fixture's listener is replaced by one with a 300 ms idle limit, so the silent connections
  // below end quickly.
  listener.reset();
  TListenerOptions options;
  options.IdleTimeout = std::chrono::milliseconds(300);
  Start(options);
  {
    test::THttpConnection garbage(port);
    garbage.SendRaw("NOT HTTP AT ALL\r\n\r\n");
    const auto reply = garbage.Read();
    EXPECT_EQ(reply.Status, 400);
    EXPECT_EQ(reply.Header("Server"), ServerSignature());
    EXPECT_TRUE(reply.Has("Date"));
  }
  {
    test::THttpConnection flood(port);
    std::string headers = "POST /SynOnLine HTTP/1.1\r\n";
    // The 5000 lines come to 98890 bytes, for instance 20 for "X-1000: 0123456789" with its line
    // end, and the head has no end until all are sent.
    for (int i = 0; i < 5000; ++i) headers += "X-" + std::to_string(i) + ": 0123456789\r\n";
    // The server may refuse and close while the flood is still being sent, so a failed send is
    // expected here; the 431 is read all the same.
    try {
      flood.SendRaw(headers + "\r\n");
    } catch (const std::exception&) {
    }
    const auto reply = flood.Read();
    EXPECT_EQ(reply.Status, 431);
    EXPECT_TRUE(reply.Has("Server") && reply.Has("Date"));
  }
  {
    test::THttpConnection idle(port);  // says nothing: closed after the idle time
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(idle.ClosedByServer());
    // Far above the 300 ms limit to allow for a slow machine, yet low enough to catch a connection
    // that is never timed out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
  {
    // A head that has begun but does not finish must not hold its connection open either.
    test::THttpConnection slow(port);  // half a request, then nothing
    slow.SendRaw("POST /SynOnLine HTTP/1.1\r\nHost:");
    EXPECT_TRUE(slow.ClosedByServer());
  }
  // The listener still serves.
  transport->Wrapped(R"({"Result":0,"Msg":""})");
  test::State().Login().SetTokenAndReachable("T", true);
  EXPECT_EQ(test::Post(port, "/SynOnLine").Status, 200);
}

// The first request is parked inside its platform call by OnPost, which fills the single place in
// flight, and the second is sent meanwhile. Once the first is let go and answered, the same
// listener is stopped with an idle connection open.
TEST_F(Listener, TooManyRequestsInFlightAnd500AndPromptDeactivation) {
  listener.reset();
  TListenerOptions options;
  options.MaxInFlight = 1;
  Start(options);
  test::State().Login().SetTokenAndReachable("T", true);
  std::atomic<bool> release{false};
  std::atomic<bool> entered{false};
  transport->OnPost = [&](const TPlatformRequest&) {
    entered = true;
    // Waits for the test's release, but for no more than 4000 steps of 5 ms, about 20 s, so a
    // failed test still ends.
    for (int i = 0; i < 4000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  transport->Wrapped(R"({"Result":0,"Msg":""})");
  std::thread slow([&] { EXPECT_EQ(test::Post(port, "/SynOnLine").Status, 200); });
  for (int i = 0; i < 4000 && !entered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // FAIL() returns from the test at once, and destroying a thread that was not joined ends the
  // whole program, so the request is released and joined first.
  if (!entered) {
    release = true;
    slow.join();
    FAIL() << "the first request never reached the platform";
  }
  // Sent only after entered is set; earlier, it could have taken the one place itself.
  const auto refused = test::Post(port, "/SynOnLine");
  EXPECT_EQ(refused.Status, 500);
  EXPECT_EQ(refused.Body, "Maximum number of concurrent connections exceeded.  Please try again later");
  EXPECT_EQ(refused.Header("Server"), ServerSignature());
  EXPECT_TRUE(refused.Has("Date"));
  release = true;
  slow.join();

  // Idle keep-alive connections do not hold up the stop.
  test::THttpConnection idle(port);
  const auto start = std::chrono::steady_clock::now();
  listener->Deactivate();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_TRUE(idle.ClosedByServer());
  // With the listener stopped there is nothing to connect to, so the call throws instead of giving
  // a status.
  EXPECT_ANY_THROW(test::Post(port, "/SynOnLine"));
}

TEST(WebApiStop, APlatformCallInFlightEndsWithTheStop) {
  // A stop must not wait for a slow platform: the call is cancelled, nothing is answered, and the
  // log says the answer was not delivered.
  test::UsePlantDbAsDatabase();
  sim::TSimOptions simOptions;
  simOptions.Port = 0;
  sim::TPlatformSim platform(simOptions);
  platform.Start();
  // One call is held for 60 s, far longer than the test waits, so an early end can only come from
  // the cancel.
  platform.Misbehave("SynOnLine", sim::TSimMode::Slow, 1, std::chrono::milliseconds(60000));
  auto transport = std::make_shared<THttpTransport>("127.0.0.1", platform.Port(), test::State().PlatformCalls());
  TWebEngine web(test::TestFolder() / "www", test::State().Metrics());
  AddPlatformActions(web, [transport] { return std::make_unique<TPlatformSession>(test::State(), transport); });
  TListenerOptions options;
  options.Address = "127.0.0.1";
  options.Port = 0;
  // The stop runs this to end platform calls under way; without it the handler would sit in its
  // call until the platform answered.
  options.OnClosing = [] { test::State().PlatformCalls().Cancel(); };
  THttpListener listener(
      options, [&web](const THttpRequest& r) { return web.Handle(r); },
      [](int status, const std::string& message) { return ErrorAnswer(status, message, "EMVCException"); });
  listener.Activate();
  test::State().Login().SetTokenAndReachable("T", true);
  test::TLogWatch log;
  std::promise<int> status;
  std::thread client([&] { status.set_value(test::Post(listener.Port(), "/SynOnLine").Status); });
  // The stop has to find the call in flight, so wait up to 2000 steps of 5 ms, about 10 s, for the
  // platform to see the request.
  for (int i = 0; i < 2000 && platform.Requests().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_FALSE(platform.Requests().empty()) << "the call never reached the platform";

  listener.Deactivate();
  // The cancel acts on state shared through test::State(), so it is lifted again for calls made
  // later.
  test::State().PlatformCalls().Resume();
  auto answered = status.get_future();
  // Bounded only so a failure cannot hang the run; the platform would answer after 60 s.
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  client.join();
  // Status 0 is the client's sign that the connection ended with no answer.
  EXPECT_EQ(answered.get(), 0) << "an answer was written after the stop";
  const TLines lines = log.Lines();
  // Searched for rather than compared as a whole, since the stop may log other lines too.
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.find("not delivered") != std::string::npos; }),
            lines.end());
  EXPECT_EQ(test::State().Login().Token(), "T") << "a cancelled call is no refusal of the token";
}

}  // namespace
}  // namespace vestrel
