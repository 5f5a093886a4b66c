// What each chat application's group robot takes, and what its answers mean: WeCom's group robot,
// DingTalk's custom robot (a keyword or a signature), Feishu's and Lark's custom bot (a signature
// in the body). Which robot it is, the message's form and size, the signature, how fast it may be
// sent to, and the verdict of an answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "net/Url.h"

namespace vestrel {

enum class TRobotKind { WeCom, DingTalk, Feishu };

// The robot of url: setting ("wecom", "dingtalk", "feishu", case ignored) when set, which a relay's
// address needs; else the URL's host (qyapi.weixin.qq.com, oapi.dingtalk.com, open.feishu.cn,
// open.larksuite.com), and WeCom's form for any other host. Throws std::invalid_argument for a
// setting that names no robot.
TRobotKind RobotKindOf(const TUrl& url, const std::string& setting);

// "WeCom", "DingTalk", "Feishu".
const char* RobotName(TRobotKind kind);

struct TRobotLimits {
  size_t MaxBytes;  // the longest message it takes: WeCom's text content, the others' whole body
  int PerMinute;    // messages a minute to one robot
  int PerSecond;    // messages a second (0: no limit of its own)
};
TRobotLimits LimitsOf(TRobotKind kind);

// content cut at a character boundary to at most maxBytes of UTF-8, ending in "…"; a last line that
// holds an address (the status page's) is kept whole after the cut.
std::string FittedContent(const std::string& content, size_t maxBytes);

struct TRobotRequest {
  std::string Url;   // the robot's address, with DingTalk's timestamp and sign appended
  std::string Body;  // the JSON body, its text fitted to the robot's size
};

// The request carrying content to the robot at url, signed with secret ("" for none) at nowMs
// (this PC's clock, milliseconds since 1970).
TRobotRequest RobotRequest(TRobotKind kind, const std::string& url, const std::string& secret, const std::string& content,
                           int64_t nowMs);

enum class TRobotVerdict {
  Taken,
  TooFast,           // the robot asks to be left alone for Wait: not a failure of delivery
  SignatureRefused,  // the signature or keyword was refused
  Refused,           // anything else the robot or its server refused
};

struct TRobotAnswer {
  TRobotVerdict Verdict = TRobotVerdict::Refused;
  std::chrono::seconds Wait{0};
  std::string Said;  // for a person: what the robot answered ("" when taken)
  int Status = 0;    // the answer as it came, for the operator's test
  std::string Body;
};

// The verdict of the robot's answer: HTTP 429 and the robots' own "too fast" codes (WeCom 45009,
// DingTalk 130101 with its 10-minute block, Feishu 11232), a refused signature or keyword
// (DingTalk 310000, Feishu 19021 and 19024), any other non-zero code or HTTP error.
TRobotAnswer JudgeRobotAnswer(TRobotKind kind, int status, const std::string& body, const std::string& retryAfter);

}  // namespace vestrel
