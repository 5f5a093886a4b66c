#include "sync/PlatformSession.h"

#include <mutex>

#include "config/ConfigFile.h"
#include "log/Logger.h"
#include "log/Metrics.h"
#include "sync/Activity.h"

namespace vestrel {

TPlatformSession::TPlatformSession(TProgramState& state, std::shared_ptr<TPlatformTransport> transport)
    : PlantDb(state.Connections()), FState(state), FTransport(transport ? std::move(transport) : state.PlatformTransport()) {}

std::string TPlatformSession::GetToken(const std::string& loginId, const std::string& passWord) {
  return GetToken(loginId, passWord, FState.Login().Epoch());
}

std::string TPlatformSession::GetToken(const std::string& loginId, const std::string& passWord, uint64_t epoch) {
  std::string body;
  std::string answerToken;  // kept out of log lines
  // A login sent before the account changed speaks for the old account: its outcome is not kept.
  const auto current = [&] { return FState.Login().Epoch() == epoch; };
  try {
    TPlatformRequest request;
    request.Operation = "Login";
    request.ReadTimeout = FTimeouts.Read;
    request.Add("loginId", loginId);
    request.Add("passWord", passWord);
    const TPlatformAnswer answer = FTransport->Post(request);
    body = answer.Body;
    const std::optional<TJson> object = UnwrapAnswer(answer);
    if (!object) {
      if (current()) FState.Login().SetToken("");
      return "";
    }
    if (const TJson* member = object->Find("Token")) answerToken = MemberText(*member);
    if (ResultOf(*object) == 0) {
      FState.Login().SetTokenAndReachableSince(epoch, RequiredMemberText(*object, "Token"), true);
      if (loginId == FState.Config().GetLoginId() && current()) FState.Activity().RecordLogin(true, "");
    } else {
      const std::string msg = RequiredMemberText(*object, "Msg");
      FState.Login().SetTokenAndReachableSince(epoch, "", false);
      // The plant's own account only: a caller of the local API trying another says nothing of it.
      if (loginId == FState.Config().GetLoginId() && current()) FState.Activity().RecordLogin(false, msg);
      LogError("Token验证失败 " + msg);
    }
    return WriteCompactJson(*object);
  } catch (const ECallCancelled& e) {
    LogError("!GetToken=" + std::string(e.what()));
    return "";
  } catch (const std::exception& e) {
    FState.Login().SetTokenAndReachableSince(epoch, "", false);
    // The answer may carry the new token, and an echo of the request the password: neither is logged.
    const std::vector<std::string> secrets = {passWord, answerToken};
    LogNetworkFailure(e, Redacted("!GetToken=" + std::string(e.what()) + " =" + body, secrets));
    return "";
  }
}

void TPlatformSession::AcquireToken() {
  if (!FLogsIn || FState.Login().HasToken()) return;
  const uint64_t epoch = FState.Login().Epoch();
  GetToken(FState.Config().GetLoginId(), FState.Config().GetPassWord(), epoch);
}

std::string TPlatformSession::SynOnLine() { return Heartbeat(kMaxHeartbeatResends, false); }

// Sends one beat and calls itself after a Result of -1. Starting with 3 resends left, the calls
// run with 3, 2, 1 and 0, so at most four beats go out.
std::string TPlatformSession::Heartbeat(int resendsLeft, bool isResend) {
  // Declared outside the try so that the handler can name the token this beat sent; it is still
  // empty when the failure came earlier.
  std::string token;
  try {
    TPlatformRequest request;
    request.Operation = "SynOnLine";
    request.ReadTimeout = FTimeouts.HeartbeatRead;
    request.ConnectTimeout = FTimeouts.HeartbeatConnect;
    AcquireToken();
    // Read back from the shared state, since AcquireToken returns nothing. A first beat goes out
    // even with an empty token.
    token = FState.Login().Token();
    // A resend whose fresh login failed would only be refused again: it ends here.
    if (isResend && token.empty()) return "";
    request.Add("token", token);
    const TPlatformAnswer answer = FTransport->Post(request);
    const std::optional<TJson> object = UnwrapAnswer(answer);
    if (!object) {
      FState.Metrics().CountHeartbeat("failed");
      FState.Activity().RecordHeartbeat("failed", "HTTP " + std::to_string(answer.Status) + ", no JSON answer");
      return "";
    }
    // Both members are read before anything is counted, so an answer lacking one is recorded once,
    // as failed, by the handler.
    const std::string msg = RequiredMemberText(*object, "Msg");
    const int result = ResultOf(*object);
    FState.Metrics().CountHeartbeat(result == 0 ? "ok" : "refused");
    FState.Activity().RecordHeartbeat(result == 0 ? "ok" : "refused", msg);
    if (result == 0) {
      // An accepted beat proves the platform reachable: the pushes' gate opens again.
      FState.Login().SetReachable(true);
      LogInfo("SynOnLine OK");
    } else if (result == -1) {
      // Must come before the resend: AcquireToken skips the login while a token is held, and the
      // rejected one would be sent again. The resend's return value is dropped, so the caller gets
      // the first answer.
      FState.Login().ClearSentToken(token);
      LogError("SynOnLine 验证失败 " + msg);
      if (resendsLeft > 0) Heartbeat(resendsLeft - 1, true);
    } else if (result == -2) {
      FState.Login().ClearSentToken(token);
      LogError("SynOnLine 数据错误 " + msg);
    }
    return WriteCompactJson(*object);
  } catch (const ECallCancelled& e) {
    LogError("!SynOnLine=" + std::string(e.what()));  // the stop's doing, not the platform's
    return "";
  } catch (const std::exception& e) {
    FState.Metrics().CountHeartbeat("failed");
    FState.Activity().RecordHeartbeat("failed", e.what());
    const TNetworkFailure failure = LogNetworkFailure(e, "!SynOnLine=" + std::string(e.what()));
    FState.Login().ClearSentToken(token, failure != TNetworkFailure::Other);
    return "";
  }
}

TPushContext TPlatformSession::PushContext() {
  TPushSettings settings = ReadPushSettings(FState.Config());
  settings.BatchLimit = FBatchLimit;
  settings.ReadTimeout = FTimeouts.Read;
  settings.TurnWait = FTimeouts.TurnWait;
  std::function<void()> logIn;
  if (FLogsIn) logIn = [this] { AcquireToken(); };
  return TPushContext{PlantDb,
                      *FTransport,
                      FState.Login(),
                      std::move(logIn),
                      FState.PlatformCalls(),
                      FState.Journal(),
                      FState.Parked(),
                      FState.Pushes().Turns,
                      FState.Pushes().Refusals,
                      FState.Pushes().PendingMarks,
                      FState.Pushes().Activity,
                      FState.Metrics(),
                      FState.Clock(),
                      FState.ProgramPath(),
                      std::move(settings)};
}

}  // namespace vestrel
