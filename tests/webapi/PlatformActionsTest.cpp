// The local API's platform actions: their routes' parameters, date texts and the database's failures.
#include "webapi/WebApiFixture.h"

namespace vestrel {
namespace {

using TLines = std::vector<std::string>;
using TQuery = std::vector<std::pair<std::string, std::string>>;
// The tests post to the fixture's listener over loopback, then compare what the scripted transport
// was sent, what the client got back and what was logged. The database test takes another path: it
// builds its own engine and hands it requests directly, so no listener is involved.
class Controller : public test::WebApiFixture {};

TEST_F(Controller, ParametersFromFormQueryAndCookiesFirstNonEmptyWins) {
  struct TCase {
    std::string Target, Headers, Body;
    TQuery Expected;
  };
  // The part names differ in case from the parameters they fill, and the value p&w=1 would be
  // split in two if this body were parsed as an urlencoded form.
  const std::string multipart =
      "--XyZ\r\nContent-Disposition: form-data; name=\"LOGINID\"\r\n\r\n多部分\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"password\"\r\n\r\np&w=1\r\n--XyZ--\r\n";
  // In the first case the form's LoginID beats the query's q, but the form's passWord is empty, so
  // the query's qp is taken.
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
    transport->Wrapped(R"({"Result":1,"Msg":"账号错误"})");
    const auto reply = test::Post(port, c.Target, c.Headers, c.Body);
    EXPECT_EQ(reply.Status, 200);
    // Comparing the whole vector checks the order and the spelling of the names too: LoginID and
    // loginid both reach the platform as loginId.
    EXPECT_EQ(transport->Sent().back().Query, c.Expected) << c.Target << " " << c.Body;
  }
}

TEST_F(Controller, ContractDatesAreNormalisedAndABadOneIs500WithTheHeaders) {
  test::State().Login().SetTokenAndReachable("T", true);
  transport->Wrapped(R"({"Result":0,"Msg":"","total":0,"rows":[]})");
  EXPECT_EQ(test::Post(port, "/GetContractList?startDate=2024-01-01").Status, 200);
  // A date without a time is sent as midnight, and the absent endDate is sent as an empty value
  // instead of being dropped.
  EXPECT_EQ(transport->Sent().back().Query,
            (TQuery{{"token", "T"}, {"startDate", "2024-01-01 00:00:00"}, {"endDate", ""}}));

  // Created after the first call, so the exact comparison below sees the lines of the failing
  // request alone.
  test::TLogWatch log;
  const auto reply = test::Post(port, "/GetContractList?startDate=2024/01/01");
  EXPECT_EQ(reply.Status, 500);
  EXPECT_EQ(reply.Body, R"({"statuscode":500,"reasonstring":"error",)"
                        R"("message":"'2024\/01\/01' is not a valid date and time","classname":"EConvertError"})");
  EXPECT_EQ(reply.Header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(log.Lines(),
            (TLines{"ERROR [EConvertError] '2024/01/01' is not a valid date and time (Custom message: \"Global Action "
                    "Exception Handler\")",
                    "INFO POST:/GetContractList [127.0.0.1] -> VestrelController.TVestrel_Controller.GetContractList - "
                    "500 Internal Server Error"}));
  // The count is still that of the first call: the bad date failed before the platform was asked.
  EXPECT_EQ(transport->Sent().size(), 1u);
}

TEST(WebApiDatabase, DatabaseDownIs500ForEveryRoute) {
  // The sessions are made from this same State, so the database named here is the one they meet
  // when a route is called.
  test::WriteBytes(test::State().Config().ConfigFileName(), "[Database]\r\nDriver=SQLite3\r\nDbName=missing.db\r\n");
  auto transport = std::make_shared<test::TFakeTransport>();
  TWebEngine web(test::TestFolder() / "www", test::State().Metrics());
  AddPlatformActions(web, [transport] { return std::make_unique<TPlatformSession>(test::State(), transport); });
  for (const char* route : {"/GetToken", "/GetContractList", "/SynProductionInfo", "/SynCheckData", "/SynProductionData",
                            "/SynOnLine"}) {
    THttpRequest request;
    request.Method = "POST";
    request.Target = route;
    request.ClientAddress = "::1";
    test::TLogWatch log;
    const THttpResponse response = web.Handle(request);
    EXPECT_EQ(response.Status, 500) << route;
    const auto body = ParseJson(response.Body);
    ASSERT_TRUE(body && body->Find("message") && body->Find("classname"));
    EXPECT_EQ(body->Find("message")->Text(), "连接数据库(Database)失败!");
    EXPECT_EQ(body->Find("classname")->Text(), "EDatabaseError");
    EXPECT_EQ(response.Header("Access-Control-Allow-Origin"), "*");
    const TLines lines = log.Lines();
    // Stops the test here if there are fewer than two lines, because size() - 2 is unsigned and
    // would wrap to a huge index.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2],
              "ERROR [EDatabaseError] 连接数据库(Database)失败! (Custom message: \"Global Action Exception Handler\")");
    // route + 1 skips the leading slash, so "/GetToken" gives the action name GetToken.
    EXPECT_EQ(lines.back(), std::string("INFO POST:") + route + " [::1] -> VestrelController.TVestrel_Controller." +
                                (route + 1) + " - 500 Internal Server Error");
  }
  EXPECT_TRUE(transport->Sent().empty());
}

}  // namespace
}  // namespace vestrel
