// https against a server of the tests' own with certificates of a test authority made at run
// time: the certificate's states, a server that fails the handshake, a stop during it, the way
// through a CONNECT proxy, and the session taken up again by the next call.

#include <chrono>
#include <ctime>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "net/HttpClient.h"
#include "support/ConnectProxy.h"
#include "support/TestCa.h"
#include "support/TestEnv.h"
#include "support/TlsServer.h"

namespace vestrel {
namespace {

using namespace std::chrono_literals;
using test::TTlsServer;

TSystemProxy NoSystemProxy(const std::string&) { return {}; }

class Https : public testing::Test {
 protected:
  void SetUp() override { pki = test::MakeTestPki(test::TestFolder() / "pki"); }

  TOutgoingRequest Post(const std::string& host, unsigned short port, std::chrono::milliseconds timeout = 3s) {
    TOutgoingRequest request;
    request.Url = ParseUrl("https://" + host + ":" + std::to_string(port) + "/robot/send?access_token=T0KEN");
    request.Body = R"({"msgtype":"text"})";
    request.ConnectTimeout = timeout;
    request.ReadTimeout = timeout;
    return request;
  }

  THttpClient Trusting(TProxySettings proxy = {}) const { return THttpClient({pki.CaFile.string(), proxy}, {}, NoSystemProxy); }

  test::TTestPki pki;
};

TEST_F(Https, ACertificateIsCheckedBeforeAnythingOfTheRequestGoesOut) {
  struct TCase {
    const char* Name;
    test::TServerCert test::TTestPki::*Cert;
    bool Trusted;       // the client is given the test authority
    const char* Host;
    const char* Error;  // nullptr: answered
  };
  const TCase cases[] = {
      {"good, by name", &test::TTestPki::Good, true, "localhost", nullptr},
      {"good, by address", &test::TTestPki::Good, true, "127.0.0.1", nullptr},
      {"expired", &test::TTestPki::Expired, true, "localhost", "was refused: certificate has expired"},
      {"wrong host", &test::TTestPki::WrongHost, true, "127.0.0.1", "was refused: IP address mismatch"},
      {"wrong name", &test::TTestPki::WrongHost, true, "localhost", "was refused: hostname mismatch"},
      {"unknown authority", &test::TTestPki::OtherCa, true, "localhost", "was refused: unable to get local issuer certificate"},
      {"no CaFile", &test::TTestPki::Good, false, "localhost", "was refused: unable to get local issuer certificate"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTlsServer server(pki.*c.Cert);
    const THttpClient client = c.Trusted ? Trusting() : THttpClient({}, {}, NoSystemProxy);
    THttpCancel cancel;
    if (!c.Error) {
      const TOutgoingAnswer answer = client.Send(Post(c.Host, server.Port()), cancel);
      EXPECT_EQ(answer.Status, 200);
      EXPECT_EQ(answer.Body, R"({"ok":1})");
      ASSERT_TRUE(answer.Tls);
      EXPECT_TRUE(answer.Tls->Version == "TLSv1.3" || answer.Tls->Version == "TLSv1.2") << answer.Tls->Version;
      EXPECT_NE(answer.Tls->Subject.find("CN=localhost"), std::string::npos) << answer.Tls->Subject;
      EXPECT_NE(answer.Tls->Issuer.find("CN=Vestrel Test CA"), std::string::npos) << answer.Tls->Issuer;
      const int64_t left = answer.Tls->NotAfter - static_cast<int64_t>(std::time(nullptr));
      EXPECT_GT(left, 23 * 3600);
      EXPECT_LE(left, 24 * 3600);
      ASSERT_EQ(server.Requests().size(), 1u);
      EXPECT_EQ(server.Requests()[0].Target, "/robot/send?access_token=T0KEN");
      continue;
    }
    try {
      client.Send(Post(c.Host, server.Port()), cancel);
      ADD_FAILURE() << "answered";
    } catch (const ETransportError& e) {
      EXPECT_EQ(e.Kind(), TTransportFailure::Tls);
      const std::string said = e.what();
      EXPECT_NE(said.find(std::string(c.Host) + ":" + std::to_string(server.Port())), std::string::npos) << said;
      EXPECT_NE(said.find(c.Error), std::string::npos) << said;
      EXPECT_EQ(said.find("T0KEN"), std::string::npos) << said;
    }
    EXPECT_TRUE(server.Requests().empty()) << "nothing of the request reached a server that was not verified";
  }
}

TEST_F(Https, AHandshakeThatFailsOrHangsIsSaidAndAStopEndsIt) {
  {
    TTlsServer closing(pki.Good, TTlsServer::TMode::CloseAtHandshake);
    THttpCancel cancel;
    try {
      Trusting().Send(Post("localhost", closing.Port()), cancel);
      ADD_FAILURE() << "answered";
    } catch (const ETransportError& e) {
      EXPECT_EQ(e.Kind(), TTransportFailure::Tls);
      EXPECT_NE(std::string(e.what()).find("no TLS session with localhost:"), std::string::npos) << e.what();
    }
  }
  TTlsServer silent(pki.Good, TTlsServer::TMode::Silent);
  THttpCancel timing;
  try {
    Trusting().Send(Post("localhost", silent.Port(), 300ms), timing);
    ADD_FAILURE() << "answered";
  } catch (const ETransportError& e) {
    EXPECT_EQ(e.Kind(), TTransportFailure::Tls);
    EXPECT_NE(std::string(e.what()).find("the handshake timed out"), std::string::npos) << e.what();
  }
  const THttpClient client = Trusting();
  THttpCancel cancel;
  auto call = std::async(std::launch::async, [&] { client.Send(Post("localhost", silent.Port(), 30s), cancel); });
  std::this_thread::sleep_for(300ms);
  const auto pulled = std::chrono::steady_clock::now();
  cancel.Cancel();
  EXPECT_THROW(call.get(), ECallCancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - pulled, 1s);

  const THttpClient unreadable({(test::TestFolder() / "no-such.pem").string(), {}}, {}, NoSystemProxy);
  THttpCancel other;
  try {
    unreadable.Send(Post("localhost", silent.Port()), other);
    ADD_FAILURE() << "answered";
  } catch (const ETransportError& e) {
    EXPECT_NE(std::string(e.what()).find("[Network] CaFile"), std::string::npos) << e.what();
  }
}

TEST_F(Https, GoesThroughAConnectProxyAndTakesTheSessionUpAgain) {
  TTlsServer server(pki.Good);
  test::TConnectProxy proxy("plantit:pa55");
  const std::string proxyAt = "http://127.0.0.1:" + std::to_string(proxy.Port());
  THttpCancel cancel;

  const THttpClient client = Trusting({"http://plantit:pa55@127.0.0.1:" + std::to_string(proxy.Port()), ""});
  const TOutgoingAnswer first = client.Send(Post("localhost", server.Port()), cancel);
  EXPECT_EQ(first.Status, 200);
  EXPECT_FALSE(first.Route.Direct);
  const TOutgoingAnswer second = client.Send(Post("localhost", server.Port()), cancel);
  ASSERT_TRUE(first.Tls && second.Tls);
  EXPECT_FALSE(first.Tls->Resumed);
  EXPECT_TRUE(second.Tls->Resumed) << "the second call takes the first one's session up again";
  ASSERT_EQ(server.Requests().size(), 2u);
  EXPECT_TRUE(server.Requests()[1].Resumed);
  ASSERT_EQ(proxy.Requests().size(), 2u);
  EXPECT_EQ(proxy.Requests()[0], "CONNECT localhost:" + std::to_string(server.Port()));

  const THttpClient noLogin = Trusting({proxyAt, ""});
  try {
    noLogin.Send(Post("localhost", server.Port()), cancel);
    ADD_FAILURE() << "answered";
  } catch (const ETransportError& e) {
    EXPECT_EQ(e.Kind(), TTransportFailure::Proxy);
    EXPECT_NE(std::string(e.what()).find("refused the tunnel to localhost:" + std::to_string(server.Port()) + ": HTTP 407"),
              std::string::npos)
        << e.what();
  }
  EXPECT_EQ(server.Requests().size(), 2u);
}

}  // namespace
}  // namespace vestrel
