#include "operator/Resend.h"

#include <cstdlib>
#include <set>
#include <memory>
#include <optional>

#include "config/ConfigFile.h"
#include "dbutil/DbTurn.h"
#include "dbutil/OdbcQuery.h"
#include "dbutil/StatementText.h"
#include "log/DeliveryJournal.h"
#include "log/Logger.h"
#include "log/ParkedRows.h"
#include "sync/SessionFactory.h"
#include "os/Account.h"
#include "os/Clock.h"
#include "os/Console.h"
#include "os/DateTime.h"
#include "os/ThreadId.h"
#include "push/DueRows.h"
#include "push/PlantTables.h"
#include "push/RunPush.h"
#include "push/PushQuarantine.h"
#include "push/PushTurn.h"
#include "sync/PlatformSession.h"

namespace vestrel {

namespace {

constexpr size_t kKeysShown = 10;

struct TResendAsk {
  TPushKind Kind;
  std::string From, To;
  bool Yes = false;
};

// The kind's reported rows on the days asked: the mark's assignment holds and the window's date
// ("CONVERT(varchar(10),date,23)", as the pushes test it) lies from :ResendFrom to :ResendTo.
std::string ReportedOnDays(const TPushKind& kind) {
  const std::string day = "CONVERT(varchar(10)," + kind.DateColumn + ",23)";
  return kind.Mark.Assignment + " and " + day + ">=:ResendFrom and " + day + "<=:ResendTo";
}

// The keys of the rows on the days asked, oldest first, as the journal writes them ("FID/PNO").
std::vector<std::string> Keys(TOdbcConnection& db, const TResendAsk& ask) {
  std::string columns;
  for (const auto& [column, marker] : ask.Kind.Mark.Keys) columns += (columns.empty() ? "" : ",") + column;
  TOdbcQuery query(db);
  query.SetSql(SelectSql(columns, ask.Kind.Mark.Table, ReportedOnDays(ask.Kind), "order by " + ask.Kind.DateColumn));
  query.SetParam("ResendFrom", ask.From);
  query.SetParam("ResendTo", ask.To);
  query.Open();
  std::vector<std::string> keys;
  for (; !query.Eof(); query.Next()) keys.push_back(RowKey(query.Fields()));
  return keys;
}

// Of the keys set back, those the pushes will not send: the kind's own rows (its condition today,
// parked rows left out) in their reported state, on the days asked. Reads only. Nullopt when the
// kind has no test of an unreported row.
std::optional<std::vector<std::string>> NotSent(TOdbcConnection& db, TProgramState& state, const TResendAsk& ask,
                                                const std::vector<std::string>& keys) {
  if (ask.Kind.DueTest.empty()) return std::nullopt;
  const TPushSettings settings = ReadPushSettings(state.Config());
  const std::vector<TParkedRow> parked =
      settings.Quarantine ? state.Parked().Read(ask.Kind.Operation) : std::vector<TParkedRow>{};
  const TDueRows reported = DueRows(ask.Kind, settings, state.Clock().Now(), parked, TReportState::Reported);
  const std::string day = "CONVERT(varchar(10)," + ask.Kind.DateColumn + ",23)";
  const std::string condition = AndSql(reported.Condition, day + ">=:ResendFrom and " + day + "<=:ResendTo");
  TOdbcQuery query(db);
  query.SetSql(KeysSql(ask.Kind, condition));
  BindDueRows(query, reported);
  query.SetParam("ResendFrom", ask.From);
  query.SetParam("ResendTo", ask.To);
  query.Open();
  std::set<std::string> taken;
  for (; !query.Eof(); query.Next()) taken.insert(RowKey(query.Fields()));
  std::vector<std::string> left;
  for (const std::string& key : keys) {
    if (!taken.count(key)) left.push_back(key);
  }
  return left;
}

// "a, b, c, ..." of the first keys.
std::string FirstKeys(const std::vector<std::string>& keys) {
  std::string first;
  for (size_t i = 0; i < keys.size() && i < kKeysShown; ++i) first += (i ? ", " : "") + keys[i];
  if (keys.size() > kKeysShown) first += ", ...";
  return first;
}

// Parses the command's arguments; false, with the reason printed, when they ask nothing sound.
bool ParseAsk(const TProgramState& state, const std::vector<std::string>& args, TResendAsk& ask, std::FILE* out) {
  if (!PushKindOf(args[0], ask.Kind)) {
    PrintText(out, "resend: %s\n", UnknownKindText(args[0]).c_str());
    return false;
  }
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--yes") ask.Yes = true;
    if (args[i] == "--from") ask.From = args[++i];
    if (args[i] == "--to") ask.To = args[++i];
  }
  const std::string window = SixMonthWindowDate(state.Clock().Now());
  std::string problem;
  if (!IsCalendarDay(ask.From) || !IsCalendarDay(ask.To)) {
    problem = "--from and --to must be days, YYYY-MM-DD";
  } else if (ask.From > ask.To) {
    problem = "--from must not be after --to";
  } else if (ask.From < window) {
    problem = "the pushes send nothing dated before " + window + " (six months back); --from must not be earlier";
  }
  if (!problem.empty()) PrintText(out, "resend: %s\n", problem.c_str());
  return problem.empty();
}

// Sets the flags back and journals the act, in one transaction: an act that cannot be journaled
// is not done. The act's record is written before the commit and its outcome (committed, or
// rolled back and why) after it, under one batch id, so a resend killed before its commit reads
// as begun and never done. Returns the rows changed; throws what failed (rolled back).
long long SetBack(TOdbcConnection& db, TProgramState& state, const TResendAsk& ask,
                  const std::vector<std::string>& keys, const std::string& who) {
  TDeliveryJournal& journal = state.Journal();
  db.StartTransaction();
  try {
    TOdbcQuery command(db);
    command.SetSql(UpdateSql(ask.Kind.Mark.Table, ask.Kind.Unmark, ReportedOnDays(ask.Kind)));
    command.SetParam("ResendFrom", ask.From);
    command.SetParam("ResendTo", ask.To);
    const long long changed = command.Execute();
    TJournalRecord record;
    record.Time = state.Clock().Now();
    record.Record = "resend";
    record.Kind = ask.Kind.Operation;
    record.Batch = NewBatchId(record.Time);
    record.Keys = keys;
    record.Msg = "set back by " + who + " for " + ask.From + " to " + ask.To + " (" + ask.Kind.Unmark + ")";
    record.Marked = changed;
    journal.Append(record);
    TJournalRecord outcome;
    outcome.Record = "outcome";
    outcome.Kind = record.Kind;
    outcome.Batch = record.Batch;
    try {
      db.Commit();
    } catch (const std::exception& e) {
      outcome.Time = state.Clock().Now();
      outcome.Failure = "rolled back, the database did not commit: " + std::string(e.what());
      outcome.Marked = 0;
      try {
        journal.Append(outcome);
      } catch (const std::exception&) {
      }
      throw;
    }
    outcome.Time = state.Clock().Now();
    outcome.Msg = "committed";
    outcome.Marked = changed;
    try {
      journal.Append(outcome);
    } catch (const std::exception& e) {
      LogWarning(ask.Kind.Operation + ": the commit of resend " + record.Batch +
                 " could not be written to the delivery journal: " + e.what());
    }
    return changed;
  } catch (...) {
    if (db.InTransaction()) db.Rollback();
    throw;
  }
}

}  // namespace

int ResendCommand(TProgramState& state, const std::vector<std::string>& args, std::FILE* out) {
  TResendAsk ask;
  try {
    state.Config().KeepEncipheredPasswordAsStored();
    state.Config().InitConfigFile();
  } catch (const std::exception& e) {
    PrintText(out, "resend: not started: %s\n", e.what());
    return 1;
  }
  if (!ParseAsk(state, args, ask, out)) return 2;
  const std::string days = ask.Kind.Operation + " " + ask.From + " to " + ask.To;
  try {
    std::unique_ptr<TPlatformSession> session = OpenPlatformSession(ProgramSessions(state));
    TOdbcConnection& db = session->PlantDb.Odbc();
    // Rows are not set back under a push of the kind: it would mark them again after its answer.
    std::string holder;
    const std::string who = OperatorAccount();
    std::unique_ptr<TDbTurn> turn = TDbTurn::Take(db, PushTurnName(ask.Kind.Operation), session->Timeouts().TurnWait,
                                                  "--resend by " + who + " (process " + std::to_string(CurrentProcessId()) + ")",
                                                  holder);
    if (!turn) {
      PrintText(out, "resend: a push of %s kept its turn (%s); nothing changed, try again\n",
                ask.Kind.Operation.c_str(), holder.empty() ? "holder unknown" : holder.c_str());
      return 1;
    }
    const std::vector<std::string> keys = Keys(db, ask);
    if (keys.empty()) {
      PrintText(out, "resend: no row of %s was reported on those days; nothing to do\n", days.c_str());
      return 1;
    }
    PrintText(out, "resend: %s: %zu reported rows (%s)\n", days.c_str(), keys.size(), FirstKeys(keys).c_str());
    // Rows set back that the pushes' conditions no longer take stay flagged unreported, unsent.
    const std::optional<std::vector<std::string>> left = NotSent(db, state, ask, keys);
    if (!left) {
      PrintText(out, "resend: how many of them the pushes will send cannot be told for %s\n", ask.Kind.Operation.c_str());
    } else if (left->empty()) {
      PrintText(out, "resend: the pushes will send %zu of them\n", keys.size());
    } else {
      PrintText(out, "resend: the pushes will send %zu of them; %zu not (%s): their conditions no longer take them "
                "today (the order's contract or number, the test's state, a parked row), so they would stay "
                "unreported and unsent\n",
                keys.size() - left->size(), left->size(), FirstKeys(*left).c_str());
    }
    if (!ask.Yes) {
      PrintText(out, "resend: would set %s back to %s on them, so that the pushes send again those their conditions "
                "still take; nothing changed (add --yes to do it)\n", ask.Kind.Mark.Assignment.c_str(),
                ask.Kind.Unmark.c_str());
      return 0;
    }
    const long long changed = SetBack(db, state, ask, keys, who);
    LogInfo(ask.Kind.Operation + ": " + std::to_string(changed) + " reported rows of " + ask.From + " to " + ask.To +
            " set back to be sent again by " + who);
    PrintText(out, "resend: %lld rows set back (%s) by %s and journaled; the next pushes of %s send again those "
              "their conditions still take\n",
              changed, ask.Kind.Unmark.c_str(), who.c_str(), ask.Kind.Operation.c_str());
    return 0;
  } catch (const std::exception& e) {
    PrintText(out, "resend: nothing changed: %s\n", e.what());
    return 1;
  }
}

}  // namespace vestrel
