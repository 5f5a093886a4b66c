// https through the system's own TLS (WinHTTP and Schannel) under Wine, against the https
// stand-in the test command starts beside the run (scripts/tls-stand-in.py, which names its folder
// in VESTREL_TLS_STAND_IN): the certificate's states, a server that fails the handshake, a stop
// during it, and nothing of a request sent to a server that was not verified.

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "net/HttpClient.h"
#include "os/ExePath.h"

namespace vestrel {
namespace {

using namespace std::chrono_literals;

TSystemProxy NoSystemProxy(const std::string&) { return {}; }

class WinHttps : public testing::Test {
 protected:
  void SetUp() override {
    const char* folder = std::getenv("VESTREL_TLS_STAND_IN");
    if (!folder || !*folder) GTEST_SKIP() << "no https stand-in: the test command starts one (VESTREL_TLS_STAND_IN)";
    stand = Utf8ToPath(folder);
    std::ifstream servers(stand / "servers.txt");
    std::string name;
    unsigned short port = 0;
    while (servers >> name >> port) ports[name] = port;
    ASSERT_EQ(ports.size(), 6u) << "the stand-in's servers.txt";
  }

  TOutgoingRequest Post(const std::string& server, std::chrono::milliseconds timeout = 5s) {
    TOutgoingRequest request;
    request.Url = ParseUrl("https://localhost:" + std::to_string(ports.at(server)) + "/robot/send?access_token=T0KEN" + server);
    request.Headers = {{"Content-Type", "application/json; charset=utf-8"}};
    request.Body = R"({"msgtype":"text"})";
    request.ConnectTimeout = timeout;
    request.ReadTimeout = timeout;
    return request;
  }

  std::string Requests() const {
    std::ifstream in(stand / "requests.txt");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  THttpClient Trusting() const { return THttpClient({PathToUtf8(stand / "ca.pem"), {}}, {}, NoSystemProxy); }

  std::filesystem::path stand;
  std::map<std::string, unsigned short> ports;
};

TEST_F(WinHttps, TheSystemsTlsChecksTheCertificateBeforeTheRequestGoesOut) {
  const size_t earlier = Requests().size();  // the stand-in's record of earlier runs
  THttpCancel cancel;
  const TOutgoingAnswer answer = Trusting().Send(Post("good"), cancel);
  EXPECT_EQ(answer.Status, 200);
  EXPECT_EQ(answer.Body, R"({"ok":1})");
  ASSERT_TRUE(answer.Tls);
  EXPECT_NE(answer.Tls->Subject.find("CN=localhost"), std::string::npos) << answer.Tls->Subject;
  EXPECT_NE(answer.Tls->Issuer.find("Vestrel Test CA"), std::string::npos) << answer.Tls->Issuer;
  const int64_t left = answer.Tls->NotAfter - static_cast<int64_t>(std::time(nullptr));
  EXPECT_GT(left, 23 * 3600);
  EXPECT_LE(left, 24 * 3600 + 60);
  EXPECT_NE(Requests().find("good /robot/send?access_token=T0KENgood", earlier), std::string::npos) << Requests();

  struct TCase {
    const char* Server;
    bool Trusted;
  };
  const TCase refused[] = {{"expired", true}, {"wrong-host", true}, {"other-ca", true}, {"good", false}};
  for (const TCase& c : refused) {
    SCOPED_TRACE(std::string(c.Server) + (c.Trusted ? " with CaFile" : " without CaFile"));
    const THttpClient client = c.Trusted ? Trusting() : THttpClient({}, {}, NoSystemProxy);
    try {
      client.Send(Post(c.Server), cancel);
      ADD_FAILURE() << "answered";
    } catch (const ETransportError& e) {
      EXPECT_EQ(e.Kind(), TTransportFailure::Tls) << e.what();
      const std::string said = e.what();
      // Windows names the certificate's fault; Wine's TLS at times only that the session failed.
      const std::string where = "localhost:" + std::to_string(ports.at(c.Server));
      EXPECT_TRUE(said.find("the certificate of " + where + " was refused: ") != std::string::npos ||
                  said.find("no TLS session with " + where + ": the system's TLS refused the server") != std::string::npos)
          << said;
      EXPECT_EQ(said.find("T0KEN"), std::string::npos) << said;
    }
  }
  // At most a "HEAD /" (which holds nothing of the caller's) reached a server that failed.
  const std::string seen = Requests().substr(earlier);
  for (const char* server : {"expired", "wrong-host", "other-ca"}) {
    EXPECT_EQ(seen.find(std::string(server) + " /robot"), std::string::npos) << server << " was sent the request:\n" << seen;
  }
  size_t sentToGood = 0;
  for (size_t at = seen.find("good /robot"); at != std::string::npos; at = seen.find("good /robot", at + 1)) ++sentToGood;
  EXPECT_EQ(sentToGood, 1u) << "sent to good without its authority:\n" << seen;
}

TEST_F(WinHttps, AHandshakeThatFailsOrHangsIsSaidAndAStopEndsIt) {
  THttpCancel closing;
  try {
    Trusting().Send(Post("close"), closing);
    ADD_FAILURE() << "answered";
  } catch (const ETransportError& e) {
    EXPECT_EQ(e.Kind(), TTransportFailure::Tls) << e.what();
    EXPECT_NE(std::string(e.what()).find("no TLS session with localhost:"), std::string::npos) << e.what();
  }
  const THttpClient client = Trusting();
  THttpCancel cancel;
  auto call = std::async(std::launch::async, [&] { client.Send(Post("silent", 30s), cancel); });
  std::this_thread::sleep_for(500ms);
  const auto pulled = std::chrono::steady_clock::now();
  cancel.Cancel();
  EXPECT_THROW(call.get(), ECallCancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - pulled, 2s);
}

}  // namespace
}  // namespace vestrel
