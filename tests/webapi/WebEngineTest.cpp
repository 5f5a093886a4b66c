// The local API's engine: routing, static files, error answers and the origin rule, over loopback.
#include "webapi/WebApiFixture.h"

namespace vestrel {
namespace {

using TLines = std::vector<std::string>;
using TQuery = std::vector<std::pair<std::string, std::string>>;
// The HTTP tests below share this fixture: requests go to the engine on `port` over loopback,
// `transport` plays the platform with answers queued by Wrapped, and `web` is the engine itself
// for tests that call or configure it directly. A platform answer has to be queued before the
// request that will use it.
class WebEngine : public test::WebApiFixture {};

TEST_F(WebEngine, RoutesIgnoreCaseAndAnswerTheOperationsText) {
  test::State().Login().SetTokenAndReachable("T", true);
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
  // The lines are compared whole and in order: the operation logs its result first, the engine its
  // access line after that. The access line keeps the path as the client spelled it, while the
  // action carries its declared name.
  EXPECT_EQ(log.Lines(), (TLines{"INFO SynOnLine OK",
                                 "INFO POST:/synONLINE [127.0.0.1] -> VestrelController.TVestrel_Controller.SynOnLine "
                                 "- 200 OK"}));

  // Nothing due: 200 with an empty body.
  const auto empty = test::Post(port, "/SynProductionInfo");
  EXPECT_EQ(empty.Status, 200);
  EXPECT_EQ(empty.Body, "");
  EXPECT_EQ(empty.Header("Content-Type"), "application/json; charset=utf-8");
}

// Known paths are asked with methods that have no route, then unknown paths with POST. OPTIONS
// gets the same 404, so there is no separate preflight answer.
TEST_F(WebEngine, UnroutedRequestsAre404WithoutTheControllersHeaders) {
  test::TLogWatch log;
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
  // An extra segment after a known action must not match: the route is the whole path, not a
  // prefix.
  EXPECT_EQ(test::Post(port, "/SynOnLine/x").Status, 404);
  const TLines lines = log.Lines();
  // Three methods in the loop plus the two POSTs make five lines, one per request. ASSERT stops
  // the test here if the count is off, before lines[0] is read.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "INFO GET:/SynOnLine [127.0.0.1] -> {NOT FOUND} - 404 Not Found");
}

TEST_F(WebEngine, StaticFilesStayInsideWww) {
  const auto www = test::TestFolder() / "www";
  std::filesystem::create_directories(www / "css");
  test::WriteBytes(www / "index.html", "<h1>plant</h1>");
  test::WriteBytes(www / "css" / "a.CSS", "body{}");
  // Placed beside www, one level up, so that a target which really climbed out would find an
  // existing file and not get its 404 by accident.
  test::WriteBytes(test::TestFolder() / "secret.txt", "secret");
  test::THttpConnection connection(port);  // one keep-alive connection for all of them
  const auto index = connection.Request("GET", "/");
  EXPECT_EQ(index.Status, 200);
  EXPECT_EQ(index.Body, "<h1>plant</h1>");
  EXPECT_EQ(index.Header("Content-Type"), "text/html; charset=UTF-8");
  // The uppercase extension checks that the content type is looked up without regard to case.
  const auto css = connection.Request("GET", "/css/a.CSS");
  EXPECT_EQ(css.Header("Content-Type"), "text/css; charset=UTF-8");
  const std::string modified = css.Header("Last-Modified");
  ASSERT_FALSE(modified.empty());
  // The server's own Last-Modified value is sent back unchanged, so the file counts as not
  // modified and the answer has no body.
  const auto again = connection.Request("GET", "/css/a.CSS", "If-Modified-Since: " + modified + "\r\n");
  EXPECT_EQ(again.Status, 304);
  EXPECT_EQ(again.Body, "");
  // The same climb in several spellings: plain, percent-encoded dots or slashes in either case,
  // and a backslash. For example, /css/..%2f..%2fsecret.txt decodes to /css/../../secret.txt,
  // which goes from css to www and then to the folder holding secret.txt.
  for (const char* target : {"/../secret.txt", "/%2e%2e/secret.txt", "/css/..%2f..%2fsecret.txt", "/..\\secret.txt",
                             "/www/../../secret.txt", "/%2E%2E%2Fsecret.txt"}) {
    const auto reply = connection.Request("GET", target);
    EXPECT_EQ(reply.Status, 404) << target;
    // Stricter than it looks: the targets themselves contain "secret", so an error text that
    // echoed the requested path would fail here too.
    EXPECT_EQ(reply.Body.find("secret"), std::string::npos) << target;
  }
  std::filesystem::remove(www / "index.html");
  EXPECT_EQ(connection.Request("GET", "/").Status, 404);
}

TEST_F(WebEngine, HeadAnswersCarryNoBodyOnAKeptConnection) {
  const auto www = test::TestFolder() / "www";
  std::filesystem::create_directories(www);
  test::WriteBytes(www / "index.html", "<h1>plant</h1>");
  test::State().Login().SetTokenAndReachable("T", true);
  transport->Wrapped(R"({"Result":0,"Msg":""})");
  test::THttpConnection connection(port);
  for (const char* target : {"/nothing", "/"}) {
    // Sent raw and read with ReadHead, because a HEAD answer may announce a length for which no
    // bytes follow; a reader that waited for that body would hang or eat the next answer.
    connection.SendRaw(std::string("HEAD ") + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto head = connection.ReadHead();
    EXPECT_EQ(head.Status, std::string(target) == "/" ? 200 : 404) << target;
    EXPECT_NE(head.Header("Content-Length"), "0") << target;
  }
  // The next answer on the connection is read from its own bytes.
  const auto next = connection.Request("POST", "/SynOnLine");
  // Had either HEAD answer been followed by body bytes, they would stand in front of this status
  // line and the read would go wrong.
  EXPECT_EQ(next.Status, 200);
  EXPECT_EQ(next.Body, R"({"Result":0,"Msg":""})");
}

TEST_F(WebEngine, StaticFilesAreStreamedFromOneOpenHandle) {
  const auto www = test::TestFolder() / "www";
  std::filesystem::create_directories(www);
  std::string big(3 * 1024 * 1024 + 17, '\0');
  // The pattern repeats every 251 bytes, which is no divisor of a power-of-two buffer size, so a
  // block that is lost, repeated or swapped changes the content. At 65536 bytes, for instance, the
  // pattern stands 25 steps into its cycle.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
  test::WriteBytes(www / "big.bin", big);
  {
    // The engine hands the listener an open file, never the file's bytes in memory.
    THttpRequest request;
    request.Method = "GET";
    request.Target = "/big.bin";
    // Calls the engine without the listener to see the answer before it is sent. The enclosing
    // block ends the answer's life before the file is deleted further down.
    const THttpResponse answer = web->Handle(request);
    ASSERT_TRUE(answer.BodyFile);
    EXPECT_TRUE(answer.Body.empty());
    EXPECT_EQ(answer.BodyFile->Size(), big.size());
  }

  test::THttpConnection connection(port);
  const auto reply = connection.Request("GET", "/big.bin");
  EXPECT_EQ(reply.Status, 200);
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 3 MB.
  EXPECT_TRUE(reply.Body == big);
  // Gone: a plain 404 that names no path of the server's.
  ASSERT_TRUE(std::filesystem::remove(www / "big.bin"));
  const auto gone = connection.Request("GET", "/big.bin");
  EXPECT_EQ(gone.Status, 404);
  EXPECT_EQ(gone.Body.find(PathToUtf8(test::TestFolder())), std::string::npos) << gone.Body;
}

// A page of another origin cannot log in or push: 403 before any action, the platform never
// called; the API's own page and listed origins are served with the controller's headers.
TEST_F(WebEngine, BrowsersOfOtherOriginsAreRefused) {
  web->SetAllowedOrigins({"http://erp.plant.local:8080"});
  test::State().Login().SetTokenAndReachable("T", true);
  // These two answers are for the two accepted requests at the end; the refused ones must leave
  // both in the queue.
  transport->Wrapped(R"({"Msg":"ok","Result":0})");
  transport->Wrapped(R"({"Msg":"ok","Result":0})");
  test::TLogWatch log;
  const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
  for (const char* target : {"/GetToken", "/SynProductionInfo", "/system/health"}) {
    test::THttpConnection connection(port);
    // The lowercase 's' picks out /system/health for GET; /SynProductionInfo starts with a capital
    // and goes out as POST.
    const auto reply = connection.Request(target[1] == 's' ? "GET" : "POST", target,
                                          form + "Origin: http://evil.example\r\n", "loginId=x&passWord=y");
    EXPECT_EQ(reply.Status, 403) << target;
    EXPECT_FALSE(reply.Has("Access-Control-Allow-Origin")) << target;
    EXPECT_NE(reply.Body.find("evil.example may not use this API"), std::string::npos) << reply.Body;
  }
  EXPECT_EQ(transport->Sent().size(), 0u);
  // The refused /GetToken carried login fields, so an unchanged token shows that the login action
  // did not run.
  EXPECT_EQ(test::State().Login().Token(), "T");
  const TLines refused = log.Lines();
  ASSERT_EQ(refused.size(), 3u);
  EXPECT_EQ(refused[0], "WARNING POST:/GetToken [127.0.0.1] -> 403 Forbidden: origin http://evil.example is neither "
                        "this API's own nor in [Service] AllowedOrigins");

  const std::string own = "Origin: http://localhost\r\n";  // the client's Host is "localhost"
  // The second origin differs from the listed one in the case of its host, which must not matter.
  for (const std::string& origin : {own, std::string("Origin: http://ERP.plant.local:8080\r\n")}) {
    test::THttpConnection connection(port);
    const auto reply = connection.Request("POST", "/SynOnLine", origin);
    EXPECT_EQ(reply.Status, 200) << origin;
    EXPECT_EQ(reply.Header("Access-Control-Allow-Origin"), "*");
  }
}

TEST(ErrorAnswers, NameTheErrorsClass) {
  // Each error names its class itself; the engine knows none of them.
  EXPECT_EQ(ExceptionClassName(EConvertError("x")), "EConvertError");
  EXPECT_EQ(ExceptionClassName(EDatabaseError("x")), "EDatabaseError");
  EXPECT_EQ(ExceptionClassName(ETransportError(TTransportFailure::Protocol, "x")), "ETransportError");
  // A cancelled call reports the transport error's name, so clients see no separate class for it.
  EXPECT_EQ(ExceptionClassName(ECallCancelled("x")), "ETransportError");
  EXPECT_EQ(ExceptionClassName(EPlatformError("x")), "EPlatformError");
  // A standard exception has no such name of its own and falls back to "Exception".
  EXPECT_EQ(ExceptionClassName(std::runtime_error("x")), "Exception");
}

}  // namespace
}  // namespace vestrel
