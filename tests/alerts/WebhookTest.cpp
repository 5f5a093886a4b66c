#include <chrono>
#include <string>

#include <gtest/gtest.h>


#include "json/JsonText.h"
#include "support/TestEnv.h"
#include "support/TakenPort.h"
#include "support/WebhookReceiver.h"
#include "alerts/Webhook.h"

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
  test::TLogWatch log;
  {
    TWebhookSender sender(url, 20ms, 2s);
    sender.Send("stuck SynCheckData", "第一条");
    sender.Send("stuck SynCheckData", "第二条");
    ASSERT_TRUE(test::WaitUntil([&] { return robot.Messages().size() >= 6; }, 10s));
    EXPECT_NE(sender.LastFailure().find("the webhook answered HTTP 200: {\"errcode\":93000"), std::string::npos);
    robot.Answer(R"({"errcode":0,"errmsg":"ok"})");
    sender.Send("stuck SynCheckData", "第三条");
    ASSERT_TRUE(test::WaitUntil([&] { return robot.Messages().size() >= 7 && sender.LastFailure().empty(); }, 10s));
    robot.Answer(R"({"errcode":45009,"errmsg":"api freq out of limit"})");
    sender.Send("stuck SynCheckData", "第四条");
    ASSERT_TRUE(test::WaitUntil([&] { return robot.Messages().size() >= 10; }, 10s));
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
  auto sender = std::make_unique<TWebhookSender>(url, 5s, 10s);
  sender->Send("platform_down", "平台无法连接");
  std::this_thread::sleep_for(300ms);  // the message is in flight
  const auto stopping = std::chrono::steady_clock::now();
  sender.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 1s);
  EXPECT_THROW(PostWebhook(THttpClient(), url, "x", 300ms), std::runtime_error);
}

}  // namespace
}  // namespace vestrel
