// Addresses as plant IT write them, and the route a call takes by the proxy settings.

#include <gtest/gtest.h>

#include "net/Base64.h"
#include "net/ProxyRoute.h"
#include "net/Url.h"

namespace vestrel {
namespace {

TEST(Url, SplitsWhatACallNeedsAndShowsOnlySchemeHostAndPort) {
  struct TCase {
    const char* Text;
    const char* Scheme;
    const char* Host;
    uint16_t Port;
    const char* Target;
    const char* Shown;
  };
  const TCase cases[] = {
      {"https://oapi.dingtalk.com/robot/send?access_token=T0K", "https", "oapi.dingtalk.com", 443,
       "/robot/send?access_token=T0K", "https://oapi.dingtalk.com:443"},
      {"HTTP://10.0.0.5:8080", "http", "10.0.0.5", 8080, "/", "http://10.0.0.5:8080"},
      {"http://[::1]:7020/x", "http", "::1", 7020, "/x", "http://[::1]:7020"},
      {"https://relay:s3cret@relay.plant/hook#frag", "https", "relay.plant", 443, "/hook", "https://relay.plant:443"},
      {"http://host?key=1", "http", "host", 80, "/?key=1", "http://host:80"},
  };
  for (const TCase& c : cases) {
    const TUrl url = ParseUrl(c.Text);
    EXPECT_EQ(url.Scheme, c.Scheme) << c.Text;
    EXPECT_EQ(url.Host, c.Host) << c.Text;
    EXPECT_EQ(url.Port, c.Port) << c.Text;
    EXPECT_EQ(url.Target, c.Target) << c.Text;
    EXPECT_EQ(url.Shown(), c.Shown) << c.Text;
  }
  EXPECT_EQ(ParseUrl("https://a.example/x").HostHeader(), "a.example");
  EXPECT_EQ(ParseUrl("https://a.example:8443/x").HostHeader(), "a.example:8443");
  EXPECT_EQ(ParseUrl("http://u:p%40ss@h:1").UserInfo, "u:p%40ss");
  EXPECT_EQ(PercentDecode("p%40ss%2", false), "p@ss%2");
  EXPECT_EQ(ParseUrl("http://it:pa55%3Aword@h:1").User(), "it");
  EXPECT_EQ(ParseUrl("http://it:pa55%3Aword@h:1").Password(), "pa55:word");
  EXPECT_EQ(ParseUrl("http://it@h:1").Password(), "");

  for (const char* bad : {"ftp://host/", "host:80", "http://", "http://:80/", "http://h:0", "http://h:70000",
                          "http://h:8o", "http://[::1/", "http://a b/"}) {
    try {
      ParseUrl(std::string(bad) + "?key=SECRET");
      ADD_FAILURE() << bad << " was taken";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()).find("SECRET"), std::string::npos) << e.what();
    }
  }
}

TEST(Url, Base64OfEveryTailLength) {
  EXPECT_EQ(Base64(""), "");
  EXPECT_EQ(Base64("f"), "Zg==");
  EXPECT_EQ(Base64("fo"), "Zm8=");
  EXPECT_EQ(Base64("foo"), "Zm9v");
  EXPECT_EQ(Base64("user:pa\xff"), "dXNlcjpwYf8=");
}

TEST(ProxyRoute, TheSettingsProxyWinsAndBypassListsSendHostsDirect) {
  const TUrl platform = ParseUrl("https://platform.example.gov.cn:8125");
  const TSystemProxy none;
  const TSystemProxy env{"http://envproxy:3128", "localhost,.internal", "HTTPS_PROXY"};
  const TSystemProxy windows{"http=webproxy:80;https=secure.proxy:8443", "<local>", "the machine's WinHTTP proxy"};

  EXPECT_TRUE(ChooseRoute(platform, {}, none).Direct);
  EXPECT_EQ(ChooseRoute(platform, {}, none).Shown(), "direct");

  const TNetRoute own = ChooseRoute(platform, {"http://it:pw@10.1.1.1:3128", ""}, env);
  ASSERT_FALSE(own.Direct);
  EXPECT_EQ(own.Proxy.Host, "10.1.1.1");
  EXPECT_EQ(own.Proxy.UserInfo, "it:pw");
  EXPECT_EQ(own.Shown(), "proxy http://10.1.1.1:3128 ([Network] Proxy)");

  EXPECT_EQ(ChooseRoute(platform, {}, env).Shown(), "proxy http://envproxy:3128 (HTTPS_PROXY)");
  EXPECT_EQ(ChooseRoute(platform, {}, windows).Proxy.Authority(), "secure.proxy:8443");
  EXPECT_EQ(ChooseRoute(ParseUrl("http://robot.example"), {}, windows).Proxy.Authority(), "webproxy:80");
  EXPECT_TRUE(ChooseRoute(ParseUrl("http://intranet"), {}, windows).Direct) << "<local>: a name without a dot";
  EXPECT_TRUE(ChooseRoute(platform, {"10.1.1.1:3128", "example.gov.cn"}, none).Direct);
  EXPECT_TRUE(ChooseRoute(ParseUrl("https://db.internal"), {}, env).Direct);
  EXPECT_TRUE(ChooseRoute(ParseUrl("http://127.0.0.1:8125"), {}, env).Direct) << "the system's proxy never takes loopback";
  EXPECT_TRUE(ChooseRoute(ParseUrl("http://[::1]:8125"), {}, env).Direct);
  EXPECT_FALSE(ChooseRoute(ParseUrl("http://127.0.0.1:8125"), {"http://10.1.1.1:3128", ""}, none).Direct)
      << "the plant's own setting is taken as written";
  EXPECT_THROW(ChooseRoute(platform, {"socks5://p:1080", ""}, none), std::invalid_argument);
  EXPECT_EQ(ChooseRoute(platform, {}, {"first:3128 second:3128", "", "the machine's WinHTTP proxy"}).Proxy.Host, "first");

  struct TCase {
    const char* Host;
    const char* List;
    bool Bypassed;
  };
  const TCase cases[] = {
      {"a.example.com", "example.com", true},    {"example.com", ".example.com", true},
      {"badexample.com", "example.com", false},  {"a.b.example.com", "*.example.com", true},
      {"anything", "*", true},                   {"10.0.0.5", "10.0.0.5; 10.0.0.6", true},
      {"::1", "[::1]", true},                    {"Platform.Example", "platform.example", true},
      {"host.lan", "<local>", false},            {"host", "", false},
      {"10.1.2.3", "10.*", true},                {"192.168.1.5", "10.*;192.168.*", true},
      {"110.1.2.3", "10.*", false},              {"platform.example", "platform.example:443", true},
  };
  for (const TCase& c : cases) EXPECT_EQ(HostBypassed(c.Host, c.List), c.Bypassed) << c.Host << " in " << c.List;
  EXPECT_EQ(ProxyProblem(""), "");
  EXPECT_EQ(ProxyProblem("proxy.plant:3128"), "");
  EXPECT_NE(ProxyProblem("http://proxy.plant:3128/path"), "");
}

}  // namespace
}  // namespace vestrel
