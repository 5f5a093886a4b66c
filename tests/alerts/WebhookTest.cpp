/*
 * Tests the delivery of alert messages to chat robots at two levels. The sender, with its queue,
 * retries and pace, runs in real time with shortened waits against a local receiver; the rules for
 * each robot (kind, signature, length, meaning of an answer) are called directly with fixed
 * inputs. The sender tests steer the receiver by changing its answer between messages, and count
 * the requests received to know how far the sender has got. An answer may therefore be changed
 * only after the expected count is reached, or an earlier message would get it.
 */
#include <chrono>
#include <string>

#include <gtest/gtest.h>


#include "json/JsonText.h"
#include "support/TestEnv.h"
#include "support/TakenPort.h"
#include "support/WebhookReceiver.h"
#include "alerts/RobotRules.h"
#include "alerts/Webhook.h"
#include "os/Hmac.h"

namespace vestrel {
namespace {

using namespace std::chrono_literals;

// A robot that refuses every message (errcode not 0) is tried three times a message and logged
// once per state until one of the state is delivered; the messages are the robots' JSON, the key
// stays out of the log.
TEST(Webhook, ARefusingRobotIsTriedAgainAndLoggedOncePerState) {
  test::TWebhookReceiver robot;
  robot.Answer(R"({"errcode":93000,"errmsg":"invalid webhook url"})");
  const std::string url = "http://127.0.0.1:" + std::to_string(robot.Port()) + "/send?key=S3CR3T";
  // Watches from before the sender exists until after it is gone, so the lines checked below cover
  // its whole life.
  test::TLogWatch log;
  {
    TWebhookOptions options;
    options.RetryWait = 20ms;
    options.Timeout = 2s;
    TWebhookSender sender(url, options);
    sender.Send("stuck SynCheckData", "第一条");
    sender.Send("stuck SynCheckData", "第二条");
    // Two messages of three tries each make six requests.
    ASSERT_TRUE(test::WaitUntil([&] { return robot.Messages().size() >= 6; }, 10s));
    // The local address is no known robot's host, so the answer is read as WeCom's.
    EXPECT_NE(sender.LastFailure().find("the robot refused the message (WeCom 93000: invalid webhook url)"), std::string::npos)
        << sender.LastFailure();
    robot.Answer(R"({"errcode":0,"errmsg":"ok"})");
    sender.Send("stuck SynCheckData", "第三条");
    // The seventh request is the third message, taken at its first try. The request arrives before
    // the sender has read the answer, so the cleared failure is awaited too, before the answer is
    // changed again.
    ASSERT_TRUE(test::WaitUntil([&] { return robot.Messages().size() >= 7 && sender.LastFailure().empty(); }, 10s));
    robot.Answer(R"({"errcode":40008,"errmsg":"invalid message type"})");
    sender.Send("stuck SynCheckData", "第四条");
    // Seven so far and three tries of the fourth message make ten.
    ASSERT_TRUE(test::WaitUntil([&] { return robot.Messages().size() >= 10; }, 10s));
    // The tenth request is counted before its answer is handled; the pause lets the sender log the
    // failure before it is destroyed.
    std::this_thread::sleep_for(100ms);
  }
  const auto messages = robot.Messages();
  const auto body = ParseJson(messages[0].Body);
  ASSERT_TRUE(body);
  EXPECT_EQ(MemberText(*body->Find("msgtype")), "text");
  ASSERT_TRUE(body->Find("text") && body->Find("text")->Find("content"));
  EXPECT_EQ(MemberText(*body->Find("text")->Find("content")), "第一条");
  EXPECT_EQ(messages[0].Target, "/send?key=S3CR3T");
  size_t said = 0;
  for (const std::string& line : log.Lines()) {
    // Adds 1 for a matching line. The first two messages fail but share one line, the third is
    // delivered, and the fourth's failure is logged anew: two lines.
    said += line.find("Alert message not delivered (stuck SynCheckData)") != std::string::npos;
    EXPECT_EQ(line.find("S3CR3T"), std::string::npos) << line;
  }
  EXPECT_EQ(said, 2u) << "once, and once more after a delivery";
}

// A robot that takes the connection and never answers holds no stop: the sender gives the
// message up at once.
TEST(Webhook, AStopDoesNotWaitForASilentRobot) {
  const test::TTakenPort silent;  // never accepts
  const std::string url = "http://127.0.0.1:" + std::to_string(silent.Port()) + "/send";
  TWebhookOptions options;
  // Far above the one second allowed below, so a stop that sat out the wait between tries would
  // fail the test.
  options.RetryWait = 5s;
  auto sender = std::make_unique<TWebhookSender>(url, options);
  sender->Send("platform_down", "平台无法连接");
  std::this_thread::sleep_for(300ms);  // the message is in flight
  const auto stopping = std::chrono::steady_clock::now();
  // Destroying the sender is the stop being measured; it must break off the request in flight.
  sender.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 1s);
  TWebhookOptions quick;
  quick.Timeout = 300ms;
  // The lookup reports an empty proxy, so the request goes straight to the silent port whatever
  // this PC's proxy settings are.
  const THttpClient straight({}, {}, [](const std::string&) { return TSystemProxy{}; });
  // With no stop to cut it short, the silence ends at the 300 ms timeout, which DeliverToRobot
  // reports by throwing.
  EXPECT_THROW(DeliverToRobot(straight, url, quick, "x"), std::runtime_error);
}

// The host decides, whatever its case. For a host that is no known robot's, such as a relay, the
// setting names the kind and WeCom is assumed without one; an unknown name such as "slack" throws
// rather than falling back to WeCom.
TEST(RobotRules, EachRobotIsKnownByItsHostOrTheSetting) {
  EXPECT_EQ(RobotKindOf(ParseUrl("https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=K"), ""), TRobotKind::WeCom);
  EXPECT_EQ(RobotKindOf(ParseUrl("https://oapi.dingtalk.com/robot/send?access_token=T"), ""), TRobotKind::DingTalk);
  EXPECT_EQ(RobotKindOf(ParseUrl("https://open.feishu.cn/open-apis/bot/v2/hook/H"), ""), TRobotKind::Feishu);
  EXPECT_EQ(RobotKindOf(ParseUrl("https://OPEN.LARKSUITE.COM/open-apis/bot/v2/hook/H"), ""), TRobotKind::Feishu);
  EXPECT_EQ(RobotKindOf(ParseUrl("http://relay.plant:8080/ding"), ""), TRobotKind::WeCom);
  EXPECT_EQ(RobotKindOf(ParseUrl("http://relay.plant:8080/ding"), "DingTalk"), TRobotKind::DingTalk);
  EXPECT_THROW(RobotKindOf(ParseUrl("http://relay.plant"), "slack"), std::invalid_argument);
}

// The signatures as each robot's documentation computes them (the expected values come from
// Python's hmac), with the system's HMAC-SHA256 checked against RFC 4231's second case.
TEST(RobotRules, SignsAsEachRobotAsks) {
  const std::string mac = HmacSha256("Jefe", "what do ya want for nothing?");
  std::string hex;
  // Writes the high four bits, then the low four: 0x5B gives "5b". The unsigned type matters, as a
  // negative char would index before the digits.
  for (const unsigned char c : mac) hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
  EXPECT_EQ(hex, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");

  // DingTalk's signature goes into the address with the time in milliseconds, and the body stays
  // unsigned. Base64's "+", "/" and "=" must be percent-encoded there, since a bare "+" in a query
  // can be read as a blank.
  const TRobotRequest ding =
      RobotRequest(TRobotKind::DingTalk, "https://oapi.dingtalk.com/robot/send?access_token=T", "SECabc123", "告警", 1700000000000);
  EXPECT_EQ(ding.Url, "https://oapi.dingtalk.com/robot/send?access_token=T&timestamp=1700000000000"
                      "&sign=N5P09a4%2Bp1AMJIJWnIvQd2Yxw9%2Bfu%2FoEBnPrjCcsLXk%3D");
  EXPECT_EQ(ding.Body, R"({"msgtype":"text","text":{"content":"\u544A\u8B66"}})");
  EXPECT_EQ(RobotRequest(TRobotKind::DingTalk, "https://oapi.dingtalk.com/robot/send?access_token=T", "", "x", 1).Url,
            "https://oapi.dingtalk.com/robot/send?access_token=T");

  // Feishu's signature goes into the body instead, and its time is in whole seconds: 1700000000123
  // ms becomes 1700000000.
  const TRobotRequest feishu = RobotRequest(TRobotKind::Feishu, "https://open.feishu.cn/open-apis/bot/v2/hook/H", "SECabc123",
                                            "告警", 1700000000123);
  EXPECT_EQ(feishu.Url, "https://open.feishu.cn/open-apis/bot/v2/hook/H");
  EXPECT_EQ(feishu.Body, R"({"timestamp":"1700000000","sign":"UqhI0v4zAkSwI4hNYBuHQvnrAqshA0UaeBGHCUMPX70=",)"
                         R"("msg_type":"text","content":{"text":"\u544A\u8B66"}})");
}

// A message longer than the robot takes is cut at a character boundary with "…", the status page's
// address on its last line kept; every robot's whole request then fits.
TEST(RobotRules, ALongMessageIsCutToWhatTheRobotTakes) {
  std::string content = "【Vestrel 上报服务】告警\n";
  // Each round adds 14 bytes of UTF-8 (four characters of 3, two quotes), 42,000 in all, but 28
  // bytes of JSON, where such a character is written as 6 and a quote as 2. A cut measured on the
  // plain text would thus overrun a limit on the body.
  for (int i = 0; i < 3000; ++i) content += "未上报\"盘\"";
  content += "\n状态页：http://10.0.0.5:7020/";
  for (const TRobotKind kind : {TRobotKind::WeCom, TRobotKind::DingTalk, TRobotKind::Feishu}) {
    SCOPED_TRACE(RobotName(kind));
    const TRobotRequest request = RobotRequest(kind, "https://robot.example/x", "S", content, 1700000000000);
    const std::optional<TJson> body = ParseJson(request.Body);
    ASSERT_TRUE(body);
    const TJson* text = kind == TRobotKind::Feishu ? body->Find("content")->Find("text") : body->Find("text")->Find("content");
    ASSERT_TRUE(text);
    const std::string sent = text->Text();
    // WeCom's limit is on the text itself, 2048 bytes; for the other two it is the whole JSON
    // body, 20000 bytes, so escapes and signature count as well.
    if (kind == TRobotKind::WeCom) {
      EXPECT_LE(sent.size(), 2048u);
      EXPECT_GT(sent.size(), 2000u) << "cut no shorter than it must be";
    } else {
      EXPECT_LE(request.Body.size(), 20000u);
      EXPECT_GT(request.Body.size(), 19000u) << "cut no shorter than it must be";
    }
    // The cut falls before the last line, and the first line is kept whole.
    EXPECT_NE(sent.find("…\n状态页：http://10.0.0.5:7020/"), std::string::npos);
    EXPECT_EQ(sent.rfind("【Vestrel 上报服务】告警\n", 0), 0u);
  }
  EXPECT_EQ(FittedContent("短消息", 2048), "短消息");
  // The text has 15 bytes. Of the 10 allowed the "…" takes 3, leaving 7: two characters of 3 fit,
  // 9 bytes in all, and a third would make 12.
  EXPECT_EQ(FittedContent("一二三四五", 10), "一二…") << "never half a character";
}

// Robots often refuse with HTTP 200, so the code in the body decides: "errcode" for WeCom and
// DingTalk, "code" for Feishu. An HTTP error is judged by its status: 429 waits the 17 seconds its
// Retry-After asks for, and 502 is a refusal quoting the body. A 200 whose body is no JSON counts
// as taken. Said is a fragment to be found in the answer's text, not the whole of it.
TEST(RobotRules, AnswersAreJudgedAsEachRobotMeansThem) {
  struct TCase {
    TRobotKind Kind;
    int Status;
    const char* Body;
    const char* RetryAfter;
    TRobotVerdict Verdict;
    int Wait;
    const char* Said;
  };
  const TCase cases[] = {
      {TRobotKind::WeCom, 200, R"({"errcode":0,"errmsg":"ok"})", "", TRobotVerdict::Taken, 0, ""},
      {TRobotKind::WeCom, 200, R"({"errcode":45009,"errmsg":"api freq out of limit"})", "", TRobotVerdict::TooFast, 60, "too fast (WeCom 45009)"},
      {TRobotKind::DingTalk, 200, R"({"errcode":130101,"errmsg":"send too fast"})", "", TRobotVerdict::TooFast, 600, "too fast"},
      {TRobotKind::DingTalk, 200, R"({"errcode":310000,"errmsg":"sign not match"})", "", TRobotVerdict::SignatureRefused, 0,
       "signature refused: check WebhookSecret and this PC's clock (DingTalk 310000: sign not match)"},
      {TRobotKind::Feishu, 200, R"({"code":0,"msg":"success","data":{}})", "", TRobotVerdict::Taken, 0, ""},
      {TRobotKind::Feishu, 200, R"({"code":19021,"msg":"sign match fail or timestamp is not within one hour"})", "",
       TRobotVerdict::SignatureRefused, 0, "signature refused"},
      {TRobotKind::Feishu, 200, R"({"code":11232,"msg":"frequency limited"})", "", TRobotVerdict::TooFast, 60, "too fast"},
      {TRobotKind::Feishu, 200, R"({"code":9499,"msg":"Bad Request"})", "", TRobotVerdict::Refused, 0, "(Feishu 9499: Bad Request)"},
      {TRobotKind::WeCom, 429, "", "17", TRobotVerdict::TooFast, 17, "too fast (HTTP 429)"},
      {TRobotKind::WeCom, 502, "bad gateway", "", TRobotVerdict::Refused, 0, "HTTP 502: bad gateway"},
      {TRobotKind::WeCom, 200, "ok", "", TRobotVerdict::Taken, 0, ""},
  };
  for (const TCase& c : cases) {
    const TRobotAnswer answer = JudgeRobotAnswer(c.Kind, c.Status, c.Body, c.RetryAfter);
    EXPECT_EQ(answer.Verdict, c.Verdict) << c.Body;
    EXPECT_EQ(answer.Wait.count(), c.Wait) << c.Body;
    EXPECT_NE(answer.Said.find(c.Said), std::string::npos) << c.Body << ": " << answer.Said;
  }
}

// The robot's pace: no more than its messages a minute go out, none of the queue is dropped, and
// a "too fast" answer is waited out and is no failure of delivery (the minute shortened).
TEST(Webhook, KeepsTheRobotsPaceAndWaitsWhenItSaysTooFast) {
  test::TWebhookReceiver robot;
  const std::string url = "http://127.0.0.1:" + std::to_string(robot.Port()) + "/send?key=K";
  TWebhookOptions options;
  options.WaitScale = 0.01;  // a minute of 600 ms, a wait of 60 s 600 ms
  options.RetryWait = 10ms;
  const auto started = std::chrono::steady_clock::now();
  {
    TWebhookSender sender(url, options);
    // Five more than the 20 a minute allows, so the last five must wait for the next shortened
    // minute.
    for (int i = 0; i < 25; ++i) sender.Send("behind", "第" + std::to_string(i) + "条");
    ASSERT_TRUE(test::WaitUntil([&] { return robot.Messages().size() >= 20; }, 10s));
    EXPECT_LT(robot.Messages().size(), 25u) << "all at once: the pace was not kept";
    ASSERT_TRUE(test::WaitUntil([&] { return robot.Messages().size() >= 25; }, 10s));
    // A little under the 600 ms minute, to leave room for timer differences.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 550ms);
    robot.Answer(R"({"errcode":45009,"errmsg":"api freq out of limit"})");
    sender.Send("behind", "太快");
    // The 26th request is refused as too fast; the 600 ms wait that follows leaves time to change
    // the answer before the same message comes again as the 27th.
    ASSERT_TRUE(test::WaitUntil([&] { return robot.Messages().size() >= 26; }, 10s));
    robot.Answer(R"({"errcode":0,"errmsg":"ok"})");
    ASSERT_TRUE(test::WaitUntil([&] { return robot.Messages().size() >= 27; }, 10s));
    EXPECT_EQ(sender.LastFailure(), "");
  }
  const auto messages = robot.Messages();
  const auto text = [&](size_t i) {
    const std::optional<TJson> body = ParseJson(messages[i].Body);
    // A body that is no JSON gives an empty text, so the comparison fails instead of the test
    // crashing.
    return body ? MemberText(*body->Find("text")->Find("content")) : std::string();
  };
  // The receiver's order must be the order of sending: none lost, doubled or overtaken.
  for (size_t i = 0; i < 25; ++i) EXPECT_EQ(text(i), "第" + std::to_string(i) + "条");
  EXPECT_EQ(text(25), "太快");
  EXPECT_EQ(text(26), "太快") << "the same message went again";
}

}  // namespace
}  // namespace vestrel
