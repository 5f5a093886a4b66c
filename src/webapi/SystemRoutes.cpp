#include "webapi/SystemRoutes.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "BuildSettings.h"
#include "config/AlertSettings.h"
#include "config/ConfigFile.h"
#include "config/ProfileFile.h"
#include "json/JsonText.h"
#include "dbutil/DatabaseConfig.h"
#include "dbutil/OdbcPool.h"
#include "log/DeliveryJournal.h"
#include "log/Logger.h"
#include "log/Metrics.h"
#include "webapi/HealthProbe.h"
#include "webapi/ProgramView.h"
#include "operator/Release.h"
#include "os/Clock.h"
#include "os/FreeMemory.h"
#include "os/ExePath.h"
#include "os/Utf8.h"
#include "push/PushActivity.h"
#include "sync/Activity.h"
#include "alerts/AlertText.h"
#include "platform/HttpTransport.h"
#include "push/RunPush.h"
#include "sync/PlatformSession.h"
#include "webapi/WebContext.h"

namespace vestrel {

namespace {

const auto kProcessStart = std::chrono::steady_clock::now();

// How the request log lines name these routes' handler, as they always have.
constexpr char kRoutesName[] = "SystemController";

double SecondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

TJson Text(const std::string& value) { return TJson::String(value); }

// Rows a minute with one decimal ("12.5").
std::string FormatRate(double rate) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", rate);
  return text;
}
TJson Whole(long long value) { return TJson::Number(std::to_string(value)); }
TJson Time(const std::optional<TDateTime>& time) { return time ? Text(FormatDateTime(*time)) : TJson::Null(); }

// A JSON answer the browser never keeps.
THttpResponse JsonAnswer(int status, const TJson& body) {
  THttpResponse response;
  response.Status = status;
  response.SetHeader("Content-Type", "application/json; charset=utf-8");
  response.SetHeader("Cache-Control", "no-store");
  response.Body = WriteCompactJson(body);
  return response;
}

// One entry of the schedule: its next run, why it waits beyond the interval, its last round.
TJson ScheduleEntryAnswer(const std::string& name, const TScheduleEntry& entry) {
  TJson item = TJson::Object();
  item.Add("kind", Text(name));
  item.Add("nextRun", Time(entry.NextRun));
  item.Add("waiting", entry.Waiting.empty() ? TJson::Null() : Text(entry.Waiting));
  item.Add("failuresInARow", Whole(entry.FailuresInARow));
  if (!entry.LastRound) {
    item.Add("lastRound", TJson::Null());
    return item;
  }
  TJson& round = item.Add("lastRound", TJson::Object());
  round.Add("start", Text(FormatDateTime(entry.LastRound->Start)));
  round.Add("end", Text(FormatDateTime(entry.LastRound->End)));
  round.Add("rows", Whole(entry.LastRound->Rows));
  round.Add("outcome", Text(entry.LastRound->Outcome));
  round.Add("reason", Text(entry.LastRound->Reason));
  return item;
}

// What the service's own schedule does: off, or per kind and for the contract download its plan.
TJson ScheduleAnswer(const TProgramState& state) {
  TJson schedule = TJson::Object();
  const bool running = state.Schedule().Running();
  schedule.Add("enabled", TJson::Bool(running));
  schedule.Add("settings", Text(running ? state.Schedule().Description() : ""));
  TJson& kinds = schedule.Add("kinds", TJson::Array());
  for (const TPushKind& kind : PushKinds()) {
    const std::optional<TScheduleEntry> entry = state.Schedule().Of(kind.Operation);
    if (entry) kinds.Push(ScheduleEntryAnswer(kind.Operation, *entry));
  }
  const std::optional<TScheduleEntry> contracts = state.Schedule().Of(kContractsEntry);
  schedule.Add("contracts", contracts ? ScheduleEntryAnswer(kContractsEntry, *contracts) : TJson::Null());
  return schedule;
}

// The database as the last probe saw it; reachability is unknown while no probe has finished or
// one has waited on it too long.
TJson DatabaseAnswer(const TDatabaseView& view) {
  const TProbeValues& values = view.Values;
  TJson database = TJson::Object();
  database.Add("reachable", view.Known() ? TJson::Bool(values.DatabaseUp) : TJson::Null());
  database.Add("error", Text(!values.Valid ? "no answer from the database yet" : values.DatabaseError));
  database.Add("ageSeconds", values.Valid ? Whole(static_cast<long long>(SecondsSince(values.At))) : TJson::Null());
  return database;
}

TJson HeartbeatAnswer(const TProgramState& state) {
  const THeartbeatRecord beat = state.Activity().LastHeartbeat();
  TJson heartbeat = TJson::Object();
  heartbeat.Add("time", Time(beat.Time));
  heartbeat.Add("outcome", Text(beat.Outcome));
  heartbeat.Add("msg", Text(beat.Msg));
  return heartbeat;
}

// What health reads of the configuration file, with one read of it per answer. A file that cannot
// be read (a folder in its place, a lock) is said in Error, and the rest of the answer still comes.
struct THealthSettings {
  std::string Error;
  std::string TokenSince;
  bool QuarantineOn = true;  // the default, as a push that cannot read the file would take it
};

THealthSettings ReadHealthSettings(const TProgramState& state) {
  THealthSettings settings;
  try {
    settings.TokenSince = ReadProfileValue(state.Config().ConfigFileName(), "Service", "TokenDate").value_or("");
    settings.QuarantineOn = state.Config().GetQuarantine();
  } catch (const std::exception& e) {
    settings.Error = e.what();
  }
  return settings;
}

TJson Labels(const std::vector<std::string>& keys) {
  TJson list = TJson::Array();
  for (const std::string& key : keys) list.Push(Text(key));
  return list;
}

// A reload's outcome as POST /system/reload answers it and health repeats it: the keys by name,
// never a value.
TJson ReloadAnswer(const TReloadResult& result) {
  TJson answer = TJson::Object();
  answer.Add("result", Text(result.Result));
  answer.Add("changed", Labels(result.Changed));
  answer.Add("needsRestart", Labels(result.NeedsRestart));
  answer.Add("reason", result.Reason.empty() ? TJson::Null() : Text(result.Reason));
  answer.Add("at", Text(FormatDateTime(result.At)));
  answer.Add("by", Text(result.Who));
  return answer;
}

// When the settings running were taken, when the file last changed, and the last reload.
TJson SettingsAnswer(const TProgramState& state) {
  const TReloadStatus status = state.Reloads().Status();
  TJson settings = TJson::Object();
  settings.Add("appliedAt", Time(status.AppliedAt));
  settings.Add("fileChangedAt", Time(status.FileChangedAt));
  settings.Add("lastReload", status.Last ? ReloadAnswer(*status.Last) : TJson::Null());
  settings.Add("rejectedSince", Time(status.RejectedSince));
  settings.Add("needsRestart", Labels(status.NeedsRestart));
  return settings;
}

// POST /system/reload: the configuration file taken anew (or rejected whole), answered with what
// happened; 200 when the settings running are the file's, 409 when the file was rejected.
THttpResponse Reload(TProgramState& state, const THttpRequest& request) {
  const TReloadResult result = state.Reloads().Reload("the local API (" + request.ClientAddress + ")");
  return JsonAnswer(result.Result == "rejected" ? 409 : 200, ReloadAnswer(result));
}

// One kind's part of the answer: its backlog (when known), what its pushes did, its refusals and
// parked rows.
TJson PushAnswer(const TProgramState& state, const TKindView& view, bool quarantineOn) {
  const std::string& kind = view.Kind->Operation;
  const TPushRecord& record = view.Record;
  TJson push = TJson::Object();
  push.Add("kind", Text(kind));
  push.Add("name", Text(view.Kind->ChineseName));  // the page names the kinds as the program does
  push.Add("due", view.Due ? Whole(*view.Due) : TJson::Null());
  // How far behind, and how long it takes to catch up at the rate of the last 15 minutes.
  push.Add("oldestDue", Time(view.OldestDue));
  const double rate = state.Pushes().Activity.RowsPerMinute(kind);
  push.Add("rowsPerMinute", TJson::Number(FormatRate(rate)));
  if (view.Due && (*view.Due == 0 || rate > 0)) {
    push.Add("eta", Whole(*view.Due == 0 ? 0 : static_cast<long long>(static_cast<double>(*view.Due) / rate * 60.0 + 0.5)));
  } else {
    push.Add("eta", TJson::Null());
  }
  push.Add("lastSuccess", Time(record.LastSuccess));
  TJson failure = TJson::Object();
  failure.Add("time", Time(record.LastFailure));
  failure.Add("reason", Text(record.LastFailureReason));
  failure.Add("kind", Text(record.LastFailureKind));
  failure.Add("platformMsg", Text(record.LastFailureMsg));
  push.Add("lastFailure", std::move(failure));
  // The empty answers of a push that failed here look alike to its caller; health tells them
  // apart until a push of the kind ends well.
  push.Add("failing", view.Failing() ? Text(record.Failing) : TJson::Null());
  push.Add("stuck", TJson::Bool(view.Stuck));
  if (view.Stuck) {
    push.Add("stuckRow", Text(view.Refusals.FirstRow));
    push.Add("refusedInARow", Whole(view.Refusals.InARow));
    push.Add("platformMsg", Text(view.Refusals.Msg));
  }
  // Rows the platform refused on their own wait for an operator; at the bound the kind stops.
  TJson rows = TJson::Array();
  for (const TParkedRow& row : view.Parked) {
    TJson item = TJson::Object();
    item.Add("key", Text(row.Key));
    item.Add("time", Text(FormatDateTime(row.Time)));
    item.Add("result", row.Result ? Whole(*row.Result) : TJson::Null());
    item.Add("msg", Text(row.Msg));
    rows.Push(std::move(item));
  }
  push.Add("parked", std::move(rows));
  push.Add("parkedFull", TJson::Bool(view.ParkedFull(quarantineOn)));
  // The platform asked to be left alone until then (a "Retry-After"), whoever pushed.
  const bool waitAsked = record.WaitAsked && *record.WaitAsked > state.Clock().Now();
  push.Add("platformWaitUntil", waitAsked ? Time(record.WaitAsked) : TJson::Null());
  return push;
}

// The platform's clock against this PC's, as its last answer with a "Date" showed it.
TJson ClockAnswer(const TProgramState& state) {
  const std::optional<TClockReading> clock = state.PlatformSeen().Clock();
  if (!clock) return TJson::Null();
  TJson reading = TJson::Object();
  reading.Add("platformOffsetSeconds", Whole(clock->OffsetSeconds));
  reading.Add("checkedAt", Text(FormatDateTime(clock->CheckedAt)));
  return reading;
}

// What plant IT was told and is not over yet (raised), in their words.
TJson AlertsAnswer(const TAlertStates& states, const std::vector<TActiveAlert>& raised) {
  const TAlertSettings alertSettings = states.Settings();
  TJson alerts = TJson::Object();
  TJson active = TJson::Array();
  for (const TActiveAlert& alert : raised) {
    TJson item = TJson::Object();
    item.Add("state", Text(AlertStateName(alert.State)));
    item.Add("kind", alert.Kind.empty() ? TJson::Null() : Text(alert.Kind));
    item.Add("since", Text(FormatDateTime(alert.Since)));
    item.Add("text", Text(AlertTextChinese(alert, alertSettings)));
    active.Push(std::move(item));
  }
  alerts.Add("active", std::move(active));
  alerts.Add("webhook", TJson::Bool(!alertSettings.WebhookUrl.empty()));  // never the address
  alerts.Add("deliveryError", Text(states.DeliveryFailure()));
  return alerts;
}

// Batches the program before left open: the platform may hold their rows, and they go again.
TJson OpenBatchesAnswer(const TProgramState& state) {
  TJson open = TJson::Array();
  for (const TOpenBatch& batch : state.Activity().OpenBatches()) {
    TJson item = TJson::Object();
    item.Add("kind", Text(batch.Kind));
    item.Add("batch", Text(batch.Batch));
    item.Add("time", Text(FormatDateTime(batch.Time)));
    item.Add("rows", Whole(static_cast<long long>(batch.Rows)));
    open.Push(std::move(item));
  }
  return open;
}

// The backlog over the last hour: [unix seconds, due per kind in the order of "pushes"].
TJson HistoryAnswer(THealthProbe& probe) {
  TJson history = TJson::Array();
  for (const TBacklogSample& sample : probe.History()) {
    TJson point = TJson::Array();
    point.Push(Whole(sample.UnixSeconds));
    for (const TPushKind& kind : PushKinds()) {
      const auto due = sample.Due.find(kind.Operation);
      point.Push(due == sample.Due.end() ? TJson::Null() : Whole(due->second));
    }
    history.Push(std::move(point));
  }
  return history;
}

// The answer's parts are made whole before each is added: a member's reference into the answer
// would not outlive the next member added.
THttpResponse Health(const TProgramState& state, const TAlertStates& alerts, THealthProbe& probe) {
  const THealthSettings settings = ReadHealthSettings(state);
  const TProgramView view = ViewProgram(state, probe.Get(), std::chrono::steady_clock::now());
  const TProbeValues& values = view.Database.Values;
  const bool known = view.Database.Known();  // else reachability and the backlog are unknown
  TJson answer = TJson::Object();
  answer.Add("version", Text(VESTREL_VERSION));
  answer.Add("uptimeSeconds", Whole(static_cast<long long>(SecondsSince(kProcessStart))));
  answer.Add("listener", TJson::Bool(true));  // it answers this request
  answer.Add("platform", Text(PlatformAddress()));
  answer.Add("database", DatabaseAnswer(view.Database));
  answer.Add("heartbeat", HeartbeatAnswer(state));
  TJson configuration = TJson::Object();
  configuration.Add("file", Text(PathToUtf8(state.Config().ConfigFileName())));
  configuration.Add("error", Text(settings.Error));
  answer.Add("configuration", std::move(configuration));
  answer.Add("settings", SettingsAnswer(state));
  TJson token = TJson::Object();
  token.Add("present", TJson::Bool(!state.Login().Token().empty()));  // never its value
  token.Add("since", Text(settings.TokenSince));
  answer.Add("token", std::move(token));
  const bool gateOpen = state.Login().Reachable();
  answer.Add("gateOpen", TJson::Bool(gateOpen));

  TJson quarantine = TJson::Object();
  quarantine.Add("enabled", TJson::Bool(settings.QuarantineOn));
  quarantine.Add("bound", Whole(static_cast<long long>(kParkedBound)));
  quarantine.Add("error", Text(view.ParkedError));
  answer.Add("quarantine", std::move(quarantine));
  TJson pushes = TJson::Array();
  for (const TKindView& kind : view.Kinds) pushes.Push(PushAnswer(state, kind, settings.QuarantineOn));
  answer.Add("pushes", std::move(pushes));
  answer.Add("schedule", ScheduleAnswer(state));
  answer.Add("clock", ClockAnswer(state));
  const std::vector<TActiveAlert> raised = alerts.Active();
  answer.Add("alerts", AlertsAnswer(alerts, raised));
  answer.Add("openBatches", OpenBatchesAnswer(state));
  answer.Add("history", HistoryAnswer(probe));
  // A push whose attempt the delivery journal did not take sent nothing.
  TJson journal = TJson::Object();
  journal.Add("writable", TJson::Bool(view.JournalFailure.empty()));
  journal.Add("error", Text(view.JournalFailure));
  answer.Add("journal", std::move(journal));
  // An alert plant IT were sent is something to attend to: health says so as long as it lasts.
  const bool healthy = known && values.DatabaseUp && gateOpen && !view.AnyStuck(settings.QuarantineOn) && !view.AnyFailing() &&
                       view.JournalFailure.empty() && view.ParkedError.empty() && settings.Error.empty() &&
                       raised.empty();
  answer.Add("healthy", TJson::Bool(healthy));
  return JsonAnswer(healthy ? 200 : 503, answer);
}

THttpResponse Metrics(const TProgramState& state, const TAlertStates& alerts, THealthProbe& probe) {
  const TProgramView view = ViewProgram(state, probe.Get(), std::chrono::steady_clock::now());
  const TProbeValues& values = view.Database.Values;
  std::vector<TGaugeSample> gauges;
  TGaugeSample due{"vestrel_backlog_rows", "Rows due per push kind, counted under the pushes' conditions.", {}};
  for (const auto& [kind, count] : values.Due) {
    due.Values.emplace_back("kind=\"" + LabelValue(kind) + "\"", static_cast<double>(count));
  }
  gauges.push_back(due);
  TGaugeSample parkedRows{"vestrel_parked_rows", "Rows the platform refused on their own, parked until released.", {}};
  TGaugeSample failing{"vestrel_push_failing",
                       "Whether the kind's last push failed here (selection, turn, journal, parked list, mark).", {}};
  for (const TKindView& kind : view.Kinds) {
    const std::string label = "kind=\"" + LabelValue(kind.Kind->Operation) + "\"";
    parkedRows.Values.emplace_back(label, static_cast<double>(kind.Parked.size()));
    failing.Values.emplace_back(label, kind.Failing() ? 1.0 : 0.0);
  }
  gauges.push_back(parkedRows);
  gauges.push_back(failing);
  TGaugeSample nextRun{"vestrel_schedule_next_run_timestamp_seconds",
                       "When the schedule runs the kind (or the contract download) next, in seconds since 1970.", {}};
  std::vector<std::string> planned;
  for (const TPushKind& kind : PushKinds()) planned.push_back(kind.Operation);
  planned.push_back(kContractsEntry);
  for (const std::string& name : planned) {
    const std::optional<TScheduleEntry> entry = state.Schedule().Of(name);
    if (entry && entry->NextRun) {
      nextRun.Values.emplace_back("kind=\"" + LabelValue(name) + "\"", static_cast<double>(entry->NextRunUnix));
    }
  }
  gauges.push_back(nextRun);
  TGaugeSample oldestAge{"vestrel_oldest_due_age_seconds", "Age of the oldest due row per push kind (0: none due).", {}};
  const TDateTime now = state.Clock().Now();
  for (const auto& [kind, count] : values.Due) {
    const auto oldest = values.Oldest.find(kind);
    const double age = oldest == values.Oldest.end() ? 0.0 : static_cast<double>(ToMillis(now) - ToMillis(oldest->second)) / 1000.0;
    oldestAge.Values.emplace_back("kind=\"" + LabelValue(kind) + "\"", count > 0 ? std::max(0.0, age) : 0.0);
  }
  gauges.push_back(oldestAge);
  TGaugeSample alerting{"vestrel_alert_active", "Alerts raised and not recovered, by state and kind (\"\": the program's).", {}};
  for (const TActiveAlert& alert : alerts.Active()) {
    alerting.Values.emplace_back("state=\"" + std::string(AlertStateName(alert.State)) + "\",kind=\"" + LabelValue(alert.Kind) + "\"", 1.0);
  }
  gauges.push_back(alerting);
  gauges.push_back({"vestrel_backlog_age_seconds", "Age of the backlog counts and the database probe.",
                    {{"", values.Valid ? SecondsSince(values.At) : -1.0}}});
  gauges.push_back({"vestrel_database_up", "Whether the database answers, as health takes it.",
                    {{"", view.Database.Known() && values.DatabaseUp ? 1.0 : 0.0}}});
  const std::shared_ptr<TOdbcPool> pool = state.Connections().Find(kDatabaseDefName);
  gauges.push_back({"vestrel_db_connections_in_use", "Plant database connections handed out by the pool.",
                    {{"", pool ? static_cast<double>(pool->InUse()) : 0.0}}});
  gauges.push_back({"vestrel_log_queue_lines", "Log lines queued and not yet written.",
                    {{"", static_cast<double>(LogQueueDepth())}}});
  gauges.push_back({"vestrel_gate_open", "Whether pushes may reach the platform.", {{"", state.Login().Reachable() ? 1.0 : 0.0}}});
  const TReloadStatus reloads = state.Reloads().Status();
  const bool reloadFailed = reloads.Last && reloads.Last->Result == "rejected";
  gauges.push_back({"vestrel_settings_last_reload_success",
                    "Whether the last reload of the configuration file was taken (1 also before any).",
                    {{"", reloadFailed ? 0.0 : 1.0}}});
  gauges.push_back({"vestrel_settings_last_reload_timestamp_seconds",
                    "When the configuration file was last reloaded, or the settings first taken (seconds since 1970).",
                    {{"", static_cast<double>(reloads.Last ? UnixSecondsOfLocal(reloads.Last->At)
                                                  : reloads.AppliedAt ? UnixSecondsOfLocal(*reloads.AppliedAt) : 0)}}});
  gauges.push_back({"vestrel_uptime_seconds", "Seconds since the program started.", {{"", SecondsSince(kProcessStart)}}});
  THttpResponse response;
  response.SetHeader("Content-Type", "text/plain; version=0.0.4; charset=utf-8");
  response.SetHeader("Cache-Control", "no-store");
  response.Body = state.Metrics().Text(gauges);
  return response;
}

TJson RecordTime(const TJournalRecord& record) { return Text(FormatDateTime(record.Time)); }

// Journal answers in hand at most at once, and how long a query waits for its turn.
constexpr int kJournalAnswersAtOnce = 1;
constexpr auto kJournalWait = std::chrono::seconds(30);

// A share of the journal answers in hand, given back when the returned pointer goes; null when
// none came free within kJournalWait. One pool per process: the bound is of the process's memory.
std::shared_ptr<void> TakeJournalShare() {
  struct TShares {
    std::mutex Lock;
    std::condition_variable Freed;
    int Free = kJournalAnswersAtOnce;
  };
  static TShares* shares = new TShares;  // never destroyed: an answer may be written during exit
  std::unique_lock lock(shares->Lock);
  if (!shares->Freed.wait_for(lock, kJournalWait, [] { return shares->Free > 0; })) return nullptr;
  --shares->Free;
  return std::shared_ptr<void>(static_cast<void*>(shares), [](void*) {
    // The answer's megabytes were built on this connection's thread: given back before the next
    // query, so that many clients taking turns do not leave a copy with every thread.
    ReturnFreedMemory();
    {
      std::lock_guard guard(shares->Lock);
      ++shares->Free;
    }
    shares->Freed.notify_one();
  });
}

// One entry of the journal's answer: the record and, for an attempt, its outcome (null while none
// is written).
TJson JournalEntryAnswer(const TJournalEntry& found) {
  TJson entry = TJson::Object();
  entry.Add("time", RecordTime(found.Attempt));
  entry.Add("record", Text(found.Attempt.Record));
  entry.Add("kind", Text(found.Attempt.Kind));
  entry.Add("batch", Text(found.Attempt.Batch));
  TJson keys = TJson::Array();
  for (const std::string& key : found.Attempt.Keys) keys.Push(Text(key));
  entry.Add("keys", std::move(keys));
  entry.Add("payloadBytes", Whole(found.Attempt.PayloadBytes));
  if (found.Attempt.Record != "attempt") {
    // An act of the quarantine or of an operator: what it says is in the record itself.
    entry.Add("result", found.Attempt.Result ? Whole(*found.Attempt.Result) : TJson::Null());
    entry.Add("msg", Text(found.Attempt.Msg));
    entry.Add("marked", found.Attempt.Marked >= 0 ? Whole(found.Attempt.Marked) : TJson::Null());
    if (found.Attempt.Record == "resend" && !found.Attempt.Batch.empty()) {
      // Written before the database committed it: done only when its commit is recorded.
      entry.Add("committed", found.Outcome ? TJson::Bool(found.Outcome->Failure.empty()) : TJson::Null());
      entry.Add("failure", Text(found.Outcome ? found.Outcome->Failure : ""));
    }
    entry.Add("outcome", TJson::Null());
    return entry;
  }
  if (!found.Outcome) {
    entry.Add("outcome", TJson::Null());
    return entry;
  }
  const TJournalRecord& o = *found.Outcome;
  TJson outcome = TJson::Object();
  outcome.Add("time", RecordTime(o));
  outcome.Add("result", o.Result ? Whole(*o.Result) : TJson::Null());
  outcome.Add("msg", Text(o.Msg));
  outcome.Add("httpStatus", o.HttpStatus > 0 ? Whole(o.HttpStatus) : TJson::Null());
  outcome.Add("failure", Text(o.Failure));
  outcome.Add("marked", o.Marked >= 0 ? Whole(o.Marked) : TJson::Null());
  outcome.Add("milliseconds", Whole(o.Milliseconds));
  entry.Add("outcome", std::move(outcome));
  return entry;
}

// GET /system/journal?kind=&key=&from=&to=&limit=: the journaled attempts that match, newest
// first, each with its outcome (null: none was recorded; the program ended before the answer
// came, or the outcome could not be written).
THttpResponse Journal(const TProgramState& state, const THttpRequest& request) {
  THttpResponse unused;
  const TWebContext context(request, unused);
  TJournalQuery query;
  query.Kind = context.Param("kind");
  query.Key = context.Param("key");
  query.From = context.Param("from");
  query.To = context.Param("to");
  const std::string limit = context.Param("limit");
  std::string problem;
  TPushKind kind;
  if (!query.Kind.empty() && !PushKindOf(query.Kind, kind)) {
    problem = KindMustBeText();
  } else if ((!query.From.empty() && !IsCalendarDay(query.From)) || (!query.To.empty() && !IsCalendarDay(query.To))) {
    problem = "from and to must be days, YYYY-MM-DD";
  } else if (!query.From.empty() && !query.To.empty() && query.From > query.To) {
    problem = "from must not be after to";
  } else if (!limit.empty()) {
    // Digits only: strtol would take blanks and a sign before them.
    const bool digits = limit.size() <= 4 && limit.find_first_not_of("0123456789") == std::string::npos;
    const long n = digits ? std::strtol(limit.c_str(), nullptr, 10) : 0;
    if (n < 1 || n > 1000) problem = "limit must be a whole number from 1 to 1000";
    query.Limit = static_cast<size_t>(std::max(n, 1L));
  }
  if (!problem.empty()) {
    TJson error = TJson::Object();
    error.Add("error", Text(problem));
    return JsonAnswer(400, error);
  }
  // A bounded number of answers at a time, from the reading of the files until the answer's last
  // byte is written: a year of files takes a moment to read, an answer of a thousand batches is
  // megabytes, and a hundred clients reading slowly must not hold a hundred of them.
  std::shared_ptr<void> share = TakeJournalShare();
  if (!share) {
    TJson error = TJson::Object();
    error.Add("error", Text("too many journal queries at once; try again in a moment"));
    THttpResponse busy = JsonAnswer(503, error);
    busy.SetHeader("Retry-After", "5");
    return busy;
  }
  if (!query.Key.empty()) query.Names = RowsNamedBy(query.Key);
  const std::vector<TJournalEntry> matches = state.Journal().Find(query);
  TJson answer = TJson::Object();
  TJson entries = TJson::Array();
  for (const TJournalEntry& found : matches) entries.Push(JournalEntryAnswer(found));
  answer.Add("entries", std::move(entries));
  THttpResponse response = JsonAnswer(200, answer);
  response.Hold = std::move(share);
  return response;
}

// POST /system/release (kind, key: a parked row's key as the journal names it, a pot's GKJL_FID
// for all its pots, or "all"): sends parked rows again. 404 when none matched.
THttpResponse Release(TProgramState& state, const THttpRequest& request) {
  THttpResponse unused;
  const TWebContext context(request, unused);
  TPushKind kind;
  const std::string key = context.Param("key");
  std::string problem;
  if (!PushKindOf(context.Param("kind"), kind)) {
    problem = KindMustBeText();
  } else if (key.empty()) {
    problem = "key must name a parked row, or be all";
  }
  TJson answer = TJson::Object();
  if (!problem.empty()) {
    answer.Add("error", Text(problem));
    return JsonAnswer(400, answer);
  }
  const std::vector<TParkedRow> released = ReleaseParked(state, kind, key, "the local API (" + request.ClientAddress + ")");
  TJson& keys = answer.Add("released", TJson::Array());
  for (const TParkedRow& row : released) keys.Push(Text(row.Key));
  // The key as asked, cut: an answer never echoes a request's whole bulk back.
  constexpr size_t kKeyShown = 200;
  if (released.empty()) {
    answer.Add("error", Text(key == "all" ? "no row of " + kind.Operation + " is parked"
                                          : "no parked row of " + kind.Operation + " is " +
                                                (key.size() > kKeyShown ? LenientUtf8(key.substr(0, kKeyShown)) + "..." : key)));
  }
  return JsonAnswer(released.empty() ? 404 : 200, answer);
}

}  // namespace

void AddSystemRoutes(TWebEngine& web, TSessionFactory makeSession, TProgramState& state, const TAlertStates& alerts,
                     std::shared_ptr<THealthProbe> probe) {
  if (!probe) probe = std::make_shared<THealthProbe>(std::move(makeSession));
  web.AddRoute({"GET", "/system/health", std::string(kRoutesName) + ".Health",
                [probe, &state, &alerts](const THttpRequest&) { return Health(state, alerts, *probe); }});
  web.AddRoute({"GET", "/system/journal", std::string(kRoutesName) + ".Journal",
                [&state](const THttpRequest& request) { return Journal(state, request); }});
  web.AddRoute({"POST", "/system/release", std::string(kRoutesName) + ".Release",
                [&state](const THttpRequest& request) { return Release(state, request); }});
  web.AddRoute({"POST", "/system/reload", std::string(kRoutesName) + ".Reload",
                [&state](const THttpRequest& request) { return Reload(state, request); }});
  web.AddRoute({"GET", "/system/metrics", std::string(kRoutesName) + ".Metrics",
                [probe, &state, &alerts](const THttpRequest&) { return Metrics(state, alerts, *probe); }});
}

}  // namespace vestrel
