// The local API in-process: listener, engine and controller over loopback, with a scripted platform
// and the SQLite plant database.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "PlatformSim.h"
#include "errors/ConvertError.h"
#include "dbutil/OdbcError.h"
#include "os/ExePath.h"
#include "sync/BeastTransport.h"
#include "sync/PlatformCalls.h"

#include "config/ProfileFile.h"
#include "support/FakeTransport.h"
#include "support/HttpClient.h"
#include "support/PlantDb.h"
#include "webapi/HttpListener.h"
#include "webapi/WebEngine.h"
#include "webapi/VestrelController.h"

namespace vestrel {
namespace {

using TLines = std::vector<std::string>;
using TQuery = std::vector<std::pair<std::string, std::string>>;

// Most tests here post over loopback to a listener that hands requests to the engine, which makes
// a controller and, through it, a platform session on the scripted transport. A test queues the
// platform's answers first, sends its request, then compares the reply, the transport's record and
// the log. Tests that need other listener options reset the listener and call Start again. Those
// outside the fixture build their own listener or engine, or just check the error names.
class WebApi : public testing::Test {
 protected:
  void SetUp() override {
    test::UsePlantDbAsDatabase();
    Start(TListenerOptions{});
  }
  // Can be called again, but only after listener.reset(): the old listener's handler reaches web
  // through this, and web is replaced here.
  void Start(TListenerOptions options) {
    options.Address = "127.0.0.1";
    // Port 0 has the system choose a free port, so runs side by side do not clash over a number.
    options.Port = 0;
    // The member is copied to a local because a lambda captures locals by value; the factories
    // then share ownership of the transport and do not depend on the fixture.
    auto transport = this->transport;
    // Two nested factories: the outer one makes a controller, the inner one is what that
    // controller uses to make a platform session. Both pass on the same transport, so whatever
    // session is made, its calls show up in transport->Sent().
    web = std::make_unique<TWebEngine>(
        test::TestFolder() / "www",
        [transport] {
          return std::make_unique<TVestrel_Controller>(
              [transport] { return std::make_unique<TPlatformSession>(test::State(), transport); });
        },
        test::State().Metrics());
    // The first callback answers requests that were read in full; the second shapes the errors for
    // which the listener has just a status and a message.
    listener = std::make_unique<THttpListener>(
        options, [this](const THttpRequest& r) { return web->Handle(r); },
        [](int status, const std::string& message) { return ErrorAnswer(status, message, "EMVCException"); });
    listener->Activate();
    // Read after Activate, since the number asked for was 0 and the real one comes from the
    // system.
    port = listener->Port();
  }
  // Ends the listener while web still exists, as its handler uses it.
  void TearDown() override { listener.reset(); }

  std::shared_ptr<test::TFakeTransport> transport = std::make_shared<test::TFakeTransport>();
  std::unique_ptr<TWebEngine> web;
  std::unique_ptr<THttpListener> listener;
  unsigned short port = 0;
};

TEST_F(WebApi, RoutesIgnoreCaseAndAnswerTheOperationsText) {
  test::State().Login().SetTokenAndInternetWeb("T", true);
  transport->Wrapped(R"({"Msg":"在线","Result":0})");
  test::TLogWatch log;
  const auto reply = test::Post(port, "/synONLINE");
  EXPECT_EQ(reply.Status, 200);
  EXPECT_EQ(reply.Body, R"({"Msg":"\u5728\u7EBF","Result":0})");
  EXPECT_EQ(reply.Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(reply.Header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(reply.Header("Access-Control-Allow-Methods"), "POST");
  EXPECT_EQ(reply.Header("Access-Control-Allow-Headers"), "x-requested-with,content-type");
  EXPECT_EQ(reply.Header("Server"), ServerSignature());
  EXPECT_TRUE(reply.Has("Date"));
  // The request line of the log keeps the caller's spelling, /synONLINE, while the action is
  // logged under its own name, SynOnLine.
  EXPECT_EQ(log.Lines(), (TLines{"INFO SynOnLine OK",
                                 "INFO POST:/synONLINE [127.0.0.1] -> VestrelController.TVestrel_Controller.SynOnLine "
                                 "- 200 OK"}));

  // Nothing due: 200 with an empty body.
  const auto empty = test::Post(port, "/SynProductionInfo");
  EXPECT_EQ(empty.Status, 200);
  EXPECT_EQ(empty.Body, "");
  EXPECT_EQ(empty.Header("Content-Type"), "application/json; charset=utf-8");
}

TEST_F(WebApi, UnroutedRequestsAre404WithoutTheControllersHeaders) {
  test::TLogWatch log;
  // The path is a valid route, so it is the method that makes these 404. OPTIONS is among them: a
  // preflight request gets no special answer.
  for (const char* method : {"GET", "OPTIONS", "PUT"}) {
    test::THttpConnection connection(port);
    const auto reply = connection.Request(method, "/SynOnLine");
    EXPECT_EQ(reply.Status, 404) << method;
    EXPECT_EQ(reply.Body,
              R"({"statuscode":404,"reasonstring":"error","message":"[EMVCException] Not Found","classname":"EMVCException"})");
    EXPECT_FALSE(reply.Has("Access-Control-Allow-Origin"));
    EXPECT_TRUE(reply.Has("Server"));
    EXPECT_TRUE(reply.Has("Date"));
  }
  EXPECT_EQ(test::Post(port, "/system/describeserver.info").Status, 404);
  // A further segment after a route's name is not matched as that route.
  EXPECT_EQ(test::Post(port, "/SynOnLine/x").Status, 404);
  const TLines lines = log.Lines();
  // Three methods and two posts make five requests with one log line apiece. The size is asserted
  // before lines[0] is read.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "INFO GET:/SynOnLine [127.0.0.1] -> {NOT FOUND} - 404 Not Found");
}

TEST_F(WebApi, ParametersFromFormQueryAndCookiesFirstNonEmptyWins) {
  struct TCase {
    std::string Target, Headers, Body;
    TQuery Expected;
  };
  // Written as a browser would send it, with CRLF line ends and a closing --XyZ--. The upper-case
  // and lower-case part names must still find loginId and passWord, and the & and = in the value
  // must come through untouched.
  const std::string multipart =
      "--XyZ\r\nContent-Disposition: form-data; name=\"LOGINID\"\r\n\r\n多部分\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"password\"\r\n\r\np&w=1\r\n--XyZ--\r\n";
  // The sources are tried as form, query, then cookies. In the third case loginid=a+b%2 gives "a
  // b%2": the plus is a space, and the cut-off escape stays as it is; the query hides the cookie's
  // c2, while passWord falls through to c1. In the fourth, the JSON body supplies nothing, and the
  // two invalid bytes FF and E4 become one U+FFFD each.
  const TCase cases[] = {
      {"/GetToken?loginId=q&passWord=qp", "Content-Type: application/x-www-form-urlencoded\r\n",
       "LoginID=form%E4%B8%AD&passWord=", {{"loginId", "form中"}, {"passWord", "qp"}}},
      {"/GetToken", "Content-Type: multipart/form-data; boundary=XyZ\r\n", multipart,
       {{"loginId", "多部分"}, {"passWord", "p&w=1"}}},
      {"/GetToken?loginid=a+b%2", "Cookie: passWord=c1; loginId=c2\r\n", "", {{"loginId", "a b%2"}, {"passWord", "c1"}}},
      {"/GetToken?loginId=%FF%E4", "Content-Type: application/json\r\n", R"({"loginId":"json","passWord":"json"})",
       {{"loginId", "\xEF\xBF\xBD\xEF\xBF\xBD"}, {"passWord", ""}}},
      {"/GetToken", "", "", {{"loginId", ""}, {"passWord", ""}}},
  };
  for (const TCase& c : cases) {
    // The platform refuses with Result 1, yet the HTTP status stays 200: a refusal travels in the
    // body, not in the status.
    transport->Wrapped(R"({"Result":1,"Msg":"账号错误"})");
    const auto reply = test::Post(port, c.Target, c.Headers, c.Body);
    EXPECT_EQ(reply.Status, 200);
    // back() is the call made for this case, as the list also holds those of the cases before it.
    EXPECT_EQ(transport->Sent().back().Query, c.Expected) << c.Target << " " << c.Body;
  }
}

TEST_F(WebApi, ContractDatesAreNormalisedAndABadOneIs500WithTheHeaders) {
  // This token must turn up as the first parameter of the platform call below.
  test::State().Login().SetTokenAndInternetWeb("T", true);
  transport->Wrapped(R"({"Result":0,"Msg":"","total":0,"rows":[]})");
  EXPECT_EQ(test::Post(port, "/GetContractList?startDate=2024-01-01").Status, 200);
  // 2024-01-01 has no time, so it is sent with 00:00:00. The parameter that was not given is still
  // sent, as an empty endDate.
  EXPECT_EQ(transport->Sent().back().Query,
            (TQuery{{"token", "T"}, {"startDate", "2024-01-01 00:00:00"}, {"endDate", ""}}));

  // Starts after the successful call, whose own log line would otherwise break the exact
  // comparison below.
  test::TLogWatch log;
  const auto reply = test::Post(port, "/GetContractList?startDate=2024/01/01");
  EXPECT_EQ(reply.Status, 500);
  // The slashes of the date are escaped as \/ in the JSON body, but the log line below has them
  // plain.
  EXPECT_EQ(reply.Body, R"({"statuscode":500,"reasonstring":"error",)"
                        R"("message":"'2024\/01\/01' is not a valid date and time","classname":"EConvertError"})");
  EXPECT_EQ(reply.Header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(log.Lines(),
            (TLines{"ERROR [EConvertError] '2024/01/01' is not a valid date and time (Custom message: \"Global Action "
                    "Exception Handler\")",
                    "INFO POST:/GetContractList [127.0.0.1] -> VestrelController.TVestrel_Controller.GetContractList - "
                    "500 Internal Server Error"}));
  // One call in total, the good one: the date is checked before anything is sent to the platform.
  EXPECT_EQ(transport->Sent().size(), 1u);
}

TEST_F(WebApi, StaticFilesStayInsideWww) {
  const auto www = test::TestFolder() / "www";
  std::filesystem::create_directories(www / "css");
  test::WriteBytes(www / "index.html", "<h1>plant</h1>");
  // The upper-case extension checks that the content type is found without regard to case.
  test::WriteBytes(www / "css" / "a.CSS", "body{}");
  // Lies next to www, one level up, so each target in the loop below would reach it if its dots
  // were followed.
  test::WriteBytes(test::TestFolder() / "secret.txt", "secret");
  test::THttpConnection connection(port);  // one keep-alive connection for all of them
  const auto index = connection.Request("GET", "/");
  EXPECT_EQ(index.Status, 200);
  EXPECT_EQ(index.Body, "<h1>plant</h1>");
  EXPECT_EQ(index.Header("Content-Type"), "text/html; charset=UTF-8");
  const auto css = connection.Request("GET", "/css/a.CSS");
  EXPECT_EQ(css.Header("Content-Type"), "text/css; charset=UTF-8");
  const std::string modified = css.Header("Last-Modified");
  ASSERT_FALSE(modified.empty());
  // Sends back the very text the server gave as Last-Modified, so the file counts as unchanged and
  // the answer is a 304 without a body.
  const auto again = connection.Request("GET", "/css/a.CSS", "If-Modified-Since: " + modified + "\r\n");
  EXPECT_EQ(again.Status, 304);
  EXPECT_EQ(again.Body, "");
  for (const char* target : {"/../secret.txt", "/%2e%2e/secret.txt", "/css/..%2f..%2fsecret.txt", "/..\\secret.txt",
                             "/www/../../secret.txt", "/%2E%2E%2Fsecret.txt"}) {
    const auto reply = connection.Request("GET", target);
    EXPECT_EQ(reply.Status, 404) << target;
    // The word is both the file's content and part of its name, so this also fails if the 404
    // repeats the path.
    EXPECT_EQ(reply.Body.find("secret"), std::string::npos) << target;
  }
  // Without an index file the root is a 404, not a listing of the folder.
  std::filesystem::remove(www / "index.html");
  EXPECT_EQ(connection.Request("GET", "/").Status, 404);
}

TEST_F(WebApi, HeadAnswersCarryNoBodyOnAKeptConnection) {
  const auto www = test::TestFolder() / "www";
  std::filesystem::create_directories(www);
  test::WriteBytes(www / "index.html", "<h1>plant</h1>");
  test::State().Login().SetTokenAndInternetWeb("T", true);
  transport->Wrapped(R"({"Result":0,"Msg":""})");
  test::THttpConnection connection(port);
  // One target that does not exist and one that does, so that an error answer and a file answer
  // are both tried on the same connection.
  for (const char* target : {"/nothing", "/"}) {
    connection.SendRaw(std::string("HEAD ") + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
    // Reads the head and stops. If the server did send a body, its bytes would stay in the stream
    // and be taken for the start of the next answer, which then could not be read as the expected
    // 200.
    const auto head = connection.ReadHead();
    EXPECT_EQ(head.Status, std::string(target) == "/" ? 200 : 404) << target;
    // HEAD must announce the length of the body that a GET would carry, so a zero here would be
    // wrong for both targets.
    EXPECT_NE(head.Header("Content-Length"), "0") << target;
  }
  // The next answer on the connection is read from its own bytes.
  const auto next = connection.Request("POST", "/SynOnLine");
  EXPECT_EQ(next.Status, 200);
  EXPECT_EQ(next.Body, R"({"Result":0,"Msg":""})");
}

TEST_F(WebApi, StaticFilesAreStreamedFromOneOpenHandle) {
  const auto www = test::TestFolder() / "www";
  std::filesystem::create_directories(www);
  // 3 MiB and 17 bytes, 3145745 in all, so the file does not end on a round block boundary.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  // The pattern repeats after 251 bytes, a prime number. Blocks with a power-of-two size therefore
  // start at different points of it, and a block sent twice, left out or out of order shows in the
  // comparison.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
  test::WriteBytes(www / "big.bin", big);
  {
    // The engine hands the listener an open file, never the file's bytes in memory.
    THttpRequest request;
    request.Method = "GET";
    request.Target = "/big.bin";
    // Called directly, without the listener, since the open file handle is visible in the engine's
    // answer but not on the wire. The inner scope closes it again before the file is removed
    // further down.
    const THttpResponse answer = web->Handle(request);
    ASSERT_TRUE(answer.BodyFile);
    EXPECT_TRUE(answer.Body.empty());
    EXPECT_EQ(answer.BodyFile->Size(), big.size());
  }

  test::THttpConnection connection(port);
  const auto reply = connection.Request("GET", "/big.bin");
  EXPECT_EQ(reply.Status, 200);
  // Compared with == inside EXPECT_TRUE, so a failure does not print two strings of 3 MiB.
  EXPECT_TRUE(reply.Body == big);
  // Gone: a plain 404 that names no path of the server's.
  ASSERT_TRUE(std::filesystem::remove(www / "big.bin"));
  const auto gone = connection.Request("GET", "/big.bin");
  EXPECT_EQ(gone.Status, 404);
  EXPECT_EQ(gone.Body.find(PathToUtf8(test::TestFolder())), std::string::npos) << gone.Body;
}

TEST_F(WebApi, ExpectContinueAndAbsoluteTargets) {
  test::State().Login().SetTokenAndInternetWeb("T", true);
  // Two answers are queued because both requests below reach the platform.
  transport->Wrapped(R"({"Result":0,"Msg":""})");
  transport->Wrapped(R"({"Result":0,"Msg":""})");
  test::THttpConnection connection(port);
  // The .NET Framework's client sends the headers, then waits for 100 Continue before the body.
  const std::string body = "a=1";
  // The head is sent alone, with Content-Length 3 for the "a=1" that follows. A server that waited
  // for the body without sending 100 Continue would leave both sides waiting.
  connection.SendRaw("POST /SynOnLine HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Type: "
                     "application/x-www-form-urlencoded\r\nContent-Length: 3\r\n\r\n");
  // The interim answer is exactly 25 bytes: 21 for the status line and 4 for the two line ends.
  // Reading more would eat into the final answer.
  EXPECT_EQ(connection.ReadRaw(25), "HTTP/1.1 100 Continue\r\n\r\n");
  connection.SendRaw(body);
  EXPECT_EQ(connection.Read().Status, 200);
  // The target is a whole URL with a query, as sent to a proxy. The route is still found from its
  // path, on the same connection.
  const auto absolute =
      connection.Request("POST", "http://127.0.0.1:" + std::to_string(port) + "/SynOnLine?x=1");
  EXPECT_EQ(absolute.Status, 200);
  EXPECT_EQ(absolute.Body, R"({"Result":0,"Msg":""})");
}

TEST_F(WebApi, OversizedBodiesAreRefusedBeforeRouting) {
  test::TLogWatch log;
  test::THttpConnection connection(port);
  // The limit is 5120 KiB, or 5242880 bytes, and this head announces one byte more. No body
  // follows, so the refusal has to come from the announced length.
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
  const std::string chunk(1 << 20, 'a');
  char size[16];
  // The size line of a chunk is hexadecimal: 1 MiB is written as 100000.
  std::snprintf(size, sizeof size, "%x\r\n", static_cast<unsigned>(chunk.size()));
  // Six chunks of 1 MiB pass the 5 MiB limit. A chunked request announces no total, so the excess
  // can be noticed only while reading, and the last chunk that would end the body is not sent.
  for (int i = 0; i < 6; ++i) {
    boost::system::error_code ec;
    try {
      chunked.SendRaw(size + chunk + "\r\n");
    } catch (const std::exception&) {
      break;  // the server has closed it already
    }
  }
  // The refusal can still be read even if sending broke off early.
  EXPECT_EQ(chunked.Read().Status, 413);
  EXPECT_TRUE(log.Lines().empty());  // never routed
}

// A page of another origin cannot log in or push: 403 before any action, the platform never
// called; the API's own page and listed origins are served with the controller's headers.
TEST_F(WebApi, BrowsersOfOtherOriginsAreRefused) {
  // The listed origin is in lower case; the last loop sends it with an upper-case ERP, which has
  // to match as well.
  web->SetAllowedOrigins({"http://erp.plant.local:8080"});
  test::State().Login().SetTokenAndInternetWeb("T", true);
  // Two answers, for the two accepted requests at the end. The refused ones must not use them up.
  transport->Wrapped(R"({"Msg":"ok","Result":0})");
  transport->Wrapped(R"({"Msg":"ok","Result":0})");
  test::TLogWatch log;
  const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
  for (const char* target : {"/GetToken", "/SynProductionInfo", "/system/health"}) {
    test::THttpConnection connection(port);
    // The lower-case s picks out /system/health for GET; /SynProductionInfo has a capital S and is
    // posted like /GetToken.
    const auto reply = connection.Request(target[1] == 's' ? "GET" : "POST", target,
                                          form + "Origin: http://evil.example\r\n", "loginId=x&passWord=y");
    EXPECT_EQ(reply.Status, 403) << target;
    // Without this header the browser also keeps the refusal's text from the foreign page.
    EXPECT_FALSE(reply.Has("Access-Control-Allow-Origin")) << target;
    EXPECT_NE(reply.Body.find("evil.example may not use this API"), std::string::npos) << reply.Body;
  }
  EXPECT_EQ(transport->Sent().size(), 0u);
  // The refused /GetToken has left the stored token as it was.
  EXPECT_EQ(test::State().Login().AToken(), "T");
  const TLines refused = log.Lines();
  // One warning for each refusal and no request line from the engine besides.
  ASSERT_EQ(refused.size(), 3u);
  EXPECT_EQ(refused[0], "WARNING POST:/GetToken [127.0.0.1] -> 403 Forbidden: origin http://evil.example is neither "
                        "this API's own nor in [Service] AllowedOrigins");

  const std::string own = "Origin: http://localhost\r\n";  // the client's Host is "localhost"
  for (const std::string& origin : {own, std::string("Origin: http://ERP.plant.local:8080\r\n")}) {
    test::THttpConnection connection(port);
    const auto reply = connection.Request("POST", "/SynOnLine", origin);
    EXPECT_EQ(reply.Status, 200) << origin;
    EXPECT_EQ(reply.Header("Access-Control-Allow-Origin"), "*");
  }
}

// Clients outside AllowedClients get 403 once their request's head is in, the body unread.
TEST(WebApiClients, RefusedBeforeTheBodyIsRead) {
  TListenerOptions options;
  options.Address = "127.0.0.1";
  options.Port = 0;
  options.AllowsClient = [](const std::string& client) { return client == "10.9.9.9"; };
  // Counts the calls of the handler, which stands in for the engine here. It must still be 0 after
  // the answer, as the listener refuses by itself.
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

TEST_F(WebApi, MalformedRequestsAndIdleConnectionsEndWithoutHarm) {
  // SetUp has already started a listener with the default options. It must end before Start
  // replaces the engine it uses.
  listener.reset();
  TListenerOptions options;
  // Short enough that the two silent connections below end quickly.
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
    // 5000 header lines of 17 to 20 bytes make close to 99 KB of head, which has to be refused
    // with 431.
    for (int i = 0; i < 5000; ++i) headers += "X-" + std::to_string(i) + ": 0123456789\r\n";
    // The server may answer and close while the head is still being sent, which makes the send
    // throw. That is no failure: the answer read below decides.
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
    // Leaves a wide margin over the 300 ms timeout, so a slow machine does not fail the test.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
  {
    // The idle time also covers a request that has begun but not ended, so half a head cannot hold
    // a connection open.
    test::THttpConnection slow(port);  // half a request, then nothing
    slow.SendRaw("POST /SynOnLine HTTP/1.1\r\nHost:");
    EXPECT_TRUE(slow.ClosedByServer());
  }
  // The listener still serves.
  transport->Wrapped(R"({"Result":0,"Msg":""})");
  test::State().Login().SetTokenAndInternetWeb("T", true);
  EXPECT_EQ(test::Post(port, "/SynOnLine").Status, 200);
}

TEST_F(WebApi, TooManyRequestsInFlightAnd500AndPromptDeactivation) {
  listener.reset();
  TListenerOptions options;
  // One request at a time, so a single held call is enough to have the next one refused.
  options.MaxInFlight = 1;
  Start(options);
  test::State().Login().SetTokenAndInternetWeb("T", true);
  // Both flags are atomic because the test's thread and the thread that runs the platform call
  // read and write them.
  std::atomic<bool> release{false};
  std::atomic<bool> entered{false};
  // Holds the platform call open until release is set. The loop ends by itself after 4000 waits of
  // 5 ms, about 20 seconds, so a failed test does not hang.
  transport->OnPost = [&](const TPlatformRequest&) {
    entered = true;
    for (int i = 0; i < 4000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  transport->Wrapped(R"({"Result":0,"Msg":""})");
  std::thread slow([&] { EXPECT_EQ(test::Post(port, "/SynOnLine").Status, 200); });
  // The second post must wait until the first is inside the platform call; sent earlier, it could
  // take the one place itself.
  for (int i = 0; i < 4000 && !entered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The thread is released and joined before FAIL returns, since destroying a std::thread that is
  // still joinable ends the whole program.
  if (!entered) {
    release = true;
    slow.join();
    FAIL() << "the first request never reached the platform";
  }
  const auto refused = test::Post(port, "/SynOnLine");
  EXPECT_EQ(refused.Status, 500);
  // This refusal is plain text, unlike the JSON errors elsewhere.
  EXPECT_EQ(refused.Body, "Maximum number of concurrent connections exceeded.  Please try again later");
  EXPECT_EQ(refused.Header("Server"), ServerSignature());
  EXPECT_TRUE(refused.Has("Date"));
  // Set before the join, which would otherwise last until the hook's own time limit.
  release = true;
  slow.join();

  // Idle keep-alive connections do not hold up the stop.
  test::THttpConnection idle(port);
  const auto start = std::chrono::steady_clock::now();
  listener->Deactivate();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_TRUE(idle.ClosedByServer());
  // Nothing listens on the port now, so the client cannot connect and throws.
  EXPECT_ANY_THROW(test::Post(port, "/SynOnLine"));
}

TEST(WebApiStop, APlatformCallInFlightEndsWithTheStop) {
  // A stop must not wait for a slow platform: the call is cancelled, nothing is answered, and the
  // log says the answer was not delivered.
  test::UsePlantDbAsDatabase();
  // A simulated platform on a real socket, in place of the scripted transport, because the cancel
  // has to break off an actual network call.
  sim::TSimOptions simOptions;
  simOptions.Port = 0;
  sim::TPlatformSim platform(simOptions);
  platform.Start();
  platform.Misbehave("SynOnLine", sim::TSimMode::Slow, 1, std::chrono::milliseconds(60000));
  // The transport is given the same PlatformCalls object that OnClosing cancels below. With
  // another one, the stop would not reach its calls.
  auto transport = std::make_shared<TBeastTransport>("127.0.0.1", platform.Port(), test::State().PlatformCalls());
  TWebEngine web(
      test::TestFolder() / "www",
      [transport] {
        return std::make_unique<TVestrel_Controller>(
            [transport] { return std::make_unique<TPlatformSession>(test::State(), transport); });
      },
      test::State().Metrics());
  TListenerOptions options;
  options.Address = "127.0.0.1";
  options.Port = 0;
  // Runs as part of Deactivate and ends the platform call, so that the request waiting on it can
  // finish.
  options.OnClosing = [] { test::State().PlatformCalls().Cancel(); };
  THttpListener listener(
      options, [&web](const THttpRequest& r) { return web.Handle(r); },
      [](int status, const std::string& message) { return ErrorAnswer(status, message, "EMVCException"); });
  listener.Activate();
  test::State().Login().SetTokenAndInternetWeb("T", true);
  test::TLogWatch log;
  // The post blocks, so it runs on its own thread and hands its status back through the promise.
  // The future made from it allows a wait with a time limit, which a join does not.
  std::promise<int> status;
  std::thread client([&] { status.set_value(test::Post(listener.Port(), "/SynOnLine").Status); });
  // Waits up to about 10 seconds until the platform has the request; a stop before that would not
  // meet a call in flight.
  for (int i = 0; i < 2000 && platform.Requests().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_FALSE(platform.Requests().empty()) << "the call never reached the platform";

  listener.Deactivate();
  // PlatformCalls belongs to the shared state and not to this listener, so the cancel is lifted
  // again once the stop is done.
  test::State().PlatformCalls().Resume();
  auto answered = status.get_future();
  // Bounded only so a failure cannot hang the run; the platform would answer after 60 s.
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  client.join();
  // Status 0 is what the client reports when the connection ends without an answer.
  EXPECT_EQ(answered.get(), 0) << "an answer was written after the stop";
  const TLines lines = log.Lines();
  // Searched for in the whole log, as its place among the other lines is not fixed.
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.find("not delivered") != std::string::npos; }),
            lines.end());
  EXPECT_EQ(test::State().Login().AToken(), "T") << "a cancelled call is no refusal of the token";
}

TEST(ErrorAnswers, NameTheErrorsClass) {
  // Each error names its class itself; the engine knows none of them.
  EXPECT_EQ(ExceptionClassName(EConvertError("x")), "EConvertError");
  EXPECT_EQ(ExceptionClassName(EDatabaseError("x")), "EDatabaseError");
  EXPECT_EQ(ExceptionClassName(ETransportError(TTransportFailure::Protocol, "x")), "ETransportError");
  // A cancelled call carries the name of the transport error, so callers of the API see no
  // separate class for it.
  EXPECT_EQ(ExceptionClassName(ECallCancelled("x")), "ETransportError");
  EXPECT_EQ(ExceptionClassName(EPlatformError("x")), "EPlatformError");
  // An error from the standard library has no class name of its own to give and falls back to the
  // general one.
  EXPECT_EQ(ExceptionClassName(std::runtime_error("x")), "Exception");
}

TEST(WebApiDatabase, DatabaseDownIs500ForEveryRoute) {
  // Written before a route is called: the factories below make their sessions from this State on
  // demand, so each request meets the database named here.
  test::WriteBytes(test::State().Config().ConfigFileName(), "[Database]\r\nDriver=SQLite3\r\nDbName=missing.db\r\n");
  auto transport = std::make_shared<test::TFakeTransport>();
  TWebEngine web(
      test::TestFolder() / "www",
      [transport] {
        return std::make_unique<TVestrel_Controller>(
            [transport] { return std::make_unique<TPlatformSession>(test::State(), transport); });
      },
      test::State().Metrics());
  for (const char* route : {"/GetToken", "/GetContractList", "/SynProductionInfo", "/SynCheckData", "/SynProductionData",
                            "/SynOnLine"}) {
    THttpRequest request;
    request.Method = "POST";
    request.Target = route;
    // Set by hand because no listener fills it in; it comes back in brackets in the request's log
    // line.
    request.ClientAddress = "::1";
    test::TLogWatch log;
    const THttpResponse response = web.Handle(request);
    EXPECT_EQ(response.Status, 500) << route;
    const auto body = ParseJson(response.Body);
    ASSERT_TRUE(body && body->Find("message") && body->Find("classname"));
    EXPECT_EQ(body->Find("message")->Text(), "连接数据库(Database)失败!");
    EXPECT_EQ(body->Find("classname")->Text(), "EDatabaseError");
    // Even a failure before the action could work carries the controller's headers, unlike the 404
    // of an unknown route.
    EXPECT_EQ(response.Header("Access-Control-Allow-Origin"), "*");
    const TLines lines = log.Lines();
    // Guards the index below: with fewer than two lines, size() - 2 would wrap around to a huge
    // number.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2],
              "ERROR [EDatabaseError] 连接数据库(Database)失败! (Custom message: \"Global Action Exception Handler\")");
    // The error comes first and the request line last. Adding 1 to route drops its slash, so
    // /SynCheckData is logged as the action SynCheckData.
    EXPECT_EQ(lines.back(), std::string("INFO POST:") + route + " [::1] -> VestrelController.TVestrel_Controller." +
                                (route + 1) + " - 500 Internal Server Error");
  }
  // Checked after the loop, so it covers the six routes together: none got as far as the platform.
  EXPECT_TRUE(transport->Sent().empty());
}

}  // namespace
}  // namespace vestrel
