#include "operator/Drain.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "config/ConfigFile.h"
#include "sync/SessionFactory.h"
#include "log/Logger.h"
#include "os/Console.h"
#include "push/RunPush.h"
#include "sync/PlatformSession.h"

namespace vestrel {

namespace {

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Drains one kind; false (with the reason printed) when a push failed.
bool DrainKind(TPlatformSession& session, const TPushKind& kind, std::FILE* out) {
  // The kind drains on the settings read as it begins, not read again for every batch and count.
  const TPushContext context = session.PushContext();
  long long left = CountDue(context, kind);
  PrintText(out, "%s: %lld rows due\n", kind.Operation.c_str(), left);
  const auto start = std::chrono::steady_clock::now();
  long long sent = 0;
  int batch = 0;
  while (left > 0) {
    TPushOutcome outcome;
    try {
      RunPush(context, kind, &outcome);
    } catch (const std::exception&) {
      // The outcome holds the reason of an error that reached the caller.
    }
    if (outcome.Sent > 0 && outcome.Accepted() && outcome.Marked > 0) {
      sent += static_cast<long long>(outcome.Sent);
      // Counting the backlog costs a pass over it: the marked rows come off the count, and only
      // an estimate of nothing left is checked against the database (rows may have arrived).
      left = std::max(0LL, left - outcome.Marked);
      if (left == 0) left = CountDue(context, kind);
      const double seconds = SecondsSince(start);
      PrintText(out, "%s: batch %d: %zu rows sent, %lld left, %.0f rows/s, %.3f s\n", kind.Operation.c_str(),
                   ++batch, outcome.Sent, left, seconds > 0 ? static_cast<double>(sent) / seconds : 0.0, seconds);
      std::fflush(out);
      continue;
    }
    if (outcome.NothingDue()) {
      // Pushes of the running service (or another drain) may have taken the rows meanwhile.
      left = CountDue(context, kind);
      if (left == 0) break;
      outcome.Reason = "no row could be selected although rows are due";
    }
    if (outcome.Reason.empty()) outcome.Reason = "the mark changed no row; the rows stay due";
    PrintText(out, "%s: stopped after %lld rows in %d batches: %s\n", kind.Operation.c_str(), sent, batch,
                 outcome.Reason.c_str());
    return false;
  }
  PrintText(out, "%s: drained, %lld rows in %d batches, %.1f s\n", kind.Operation.c_str(), sent, batch,
               SecondsSince(start));
  return true;
}

}  // namespace

int Drain(TProgramState& state, const std::vector<std::string>& kindNames, std::FILE* out) {
  std::vector<TPushKind> kinds;
  if (kindNames.empty()) {
    kinds = PushKinds();
  }
  for (const std::string& name : kindNames) {
    TPushKind kind;
    if (!PushKindOf(name, kind)) {
      PrintText(out, "drain: %s\n", UnknownKindText(name).c_str());
      return 2;
    }
    kinds.push_back(std::move(kind));
  }

  std::unique_ptr<TPlatformSession> session;
  try {
    state.Config().KeepEncipheredPasswordAsStored();
    state.Config().InitConfigFile();
    session = OpenPlatformSession(ProgramSessions(state));
  } catch (const std::exception& e) {
    PrintText(out, "drain: not started: %s\n", e.what());
    return 1;
  }
  LogInfo("Drain started");
  try {
    const std::string answer = session->GetToken(state.Config().GetLoginId(), state.Config().GetPassWord());
    if (state.Login().Token().empty()) {
      PrintText(out, "drain: the platform login failed: %s\n", answer.empty() ? "see the log" : answer.c_str());
      return 1;
    }
    for (const TPushKind& kind : kinds) {
      if (!DrainKind(*session, kind, out)) return 1;
    }
  } catch (const std::exception& e) {
    PrintText(out, "drain: stopped: %s\n", e.what());
    return 1;
  }
  PrintText(out, "drain: nothing due\n");
  return 0;
}

}  // namespace vestrel
