// The states plant IT is told of when reporting stops: per push kind behind, stuck, with parked
// rows or failing here; for the program the platform down, the login refused, the database down,
// the journal not writable and the clock off. A state that has held for the settling time (a
// minute) raises one alert, and once gone as long one recovery; a state that lasts is said again
// every RemindHours; one that comes and goes within the minute, however often, is no new alert.
// No clock of its own: each update is given the time.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/AlertSettings.h"
#include "os/DateTime.h"

namespace vestrel {

enum class TAlertState {
  Behind,             // the kind's oldest due row is older than BehindMinutes
  Stuck,              // the platform refused a batch beginning with one row three times in a row
  Parked,             // the kind has parked rows waiting for someone
  Failing,            // the kind's last push failed for a reason of the program's or the plant's
  PlatformDown,       // every platform call failed or was answered with an error for DownMinutes
  LoginRefused,       // the platform refused the account
  DatabaseDown,       // the plant database did not answer for DownMinutes
  JournalUnwritable,  // the delivery journal cannot be written: nothing is sent
  ClockOff,           // this PC's clock is more than 5 minutes from the platform's
  SettingsRejected,   // the configuration file in place was rejected 10 minutes ago and still is
};

// "behind", "stuck", "parked", "failing", "platform_down", "login_refused", "database_down",
// "journal_unwritable", "clock_off", "settings_rejected": the state's name in health and the metrics.
const char* AlertStateName(TAlertState state);

// A state that holds now: of a kind ("" for the program's), what it is about, and since when
// when that is known better than "since it was first seen".
struct TAlertCondition {
  TAlertState State;
  std::string Kind;
  std::string Detail;
  std::optional<TDateTime> Since;
};

// A state alerted and not yet recovered.
struct TActiveAlert {
  TAlertState State;
  std::string Kind;
  std::string Detail;
  TDateTime Since;
};

enum class TAlertChange { Raised, Reminder, Recovered };

struct TAlertEvent {
  TAlertChange Change;
  TActiveAlert Alert;
};

class TAlertStates {
 public:
  // A state is said once it has held for settle, again every remindEvery while it lasts, and
  // recovered once it has stayed away for settle (a return within it is the same alert).
  explicit TAlertStates(std::chrono::milliseconds remindEvery = std::chrono::hours(24),
                        std::chrono::milliseconds settle = std::chrono::minutes(1))
      : FRemindEvery(remindEvery), FSettle(settle) {}
  // The same with other times, for the program's settings (the states so far kept).
  void SetTimes(std::chrono::milliseconds remindEvery, std::chrono::milliseconds settle);

  // The conditions holding at now; returns what is to be said: a raise for each state held for
  // the settling time, a reminder for each that has lasted RemindHours since it was last said, a
  // recovery for each raised one gone for the settling time.
  // The times held are measured on steady (a wall clock set back or forward moves no alert);
  // now is what the alerts say as their time.
  std::vector<TAlertEvent> Update(const std::vector<TAlertCondition>& holding, const TDateTime& now,
                                  std::chrono::steady_clock::time_point steady);
  // The same with the wall clock taken as steady.
  std::vector<TAlertEvent> Update(const std::vector<TAlertCondition>& holding, const TDateTime& now);
  // The states alerted and not recovered, in the order they were raised. Any thread.
  std::vector<TActiveAlert> Active() const;

  // The settings the alerts run under (the watch's, once it starts), for what they say.
  void SetSettings(const TAlertSettings& settings);
  TAlertSettings Settings() const;

  // Why the last alert message could not be delivered ("" when it was, or none was sent).
  void SetDeliveryFailure(const std::string& failure);
  std::string DeliveryFailure() const;

 private:
  // Milliseconds on the steady clock.
  std::vector<TAlertEvent> UpdateAt(const std::vector<TAlertCondition>& holding, const TDateTime& now, int64_t steadyMs);

  struct TEntry {
    TActiveAlert Alert;
    int64_t FirstSeen;  // steady milliseconds
    int64_t LastSaid;
    std::optional<int64_t> GoneSince;
    bool Raised = false;
    uint64_t Order = 0;
  };
  std::chrono::milliseconds FRemindEvery;
  std::chrono::milliseconds FSettle;
  mutable std::mutex FLock;
  std::string FDeliveryFailure;
  TAlertSettings FSettings;
  std::map<std::pair<TAlertState, std::string>, TEntry> FEntries;
  uint64_t FNextOrder = 0;
};

}  // namespace vestrel
