/*
 * Turns successive snapshots of the conditions that hold into events: raised, reminder, recovered.
 * Each update takes the whole list, and a state missing from it counts as gone. Entries live in
 * FEntries under state and kind, wait out the settling time before they are raised and again
 * before they are recovered, and are then dropped. One mutex guards the entries, the times, the
 * settings and the delivery failure.
 */
#include "alerts/AlertStates.h"

#include <algorithm>
#include <set>

namespace vestrel {

const char* AlertStateName(TAlertState state) {
  switch (state) {
    case TAlertState::Behind: return "behind";
    case TAlertState::Stuck: return "stuck";
    case TAlertState::Parked: return "parked";
    case TAlertState::Failing: return "failing";
    case TAlertState::PlatformDown: return "platform_down";
    case TAlertState::LoginRefused: return "login_refused";
    case TAlertState::DatabaseDown: return "database_down";
    case TAlertState::JournalUnwritable: return "journal_unwritable";
    case TAlertState::ClockOff: return "clock_off";
    case TAlertState::SettingsRejected: return "settings_rejected";
  }
  // Reached only by a value outside the enumerators; with no default case, compilers can warn when
  // a new state lacks a name.
  return "";
}

// Intervals are measured on the steady clock, so setting the wall clock neither hastens nor delays
// an alert; now only dates it. The two overloads count from different origins, so one object
// should keep to one of them.
std::vector<TAlertEvent> TAlertStates::Update(const std::vector<TAlertCondition>& holding, const TDateTime& now,
                                              std::chrono::steady_clock::time_point steady) {
  return UpdateAt(holding, now,
                  std::chrono::duration_cast<std::chrono::milliseconds>(steady.time_since_epoch()).count());
}

std::vector<TAlertEvent> TAlertStates::Update(const std::vector<TAlertCondition>& holding, const TDateTime& now) {
  return UpdateAt(holding, now, ToMillis(now));
}

std::vector<TAlertEvent> TAlertStates::UpdateAt(const std::vector<TAlertCondition>& holding, const TDateTime& now,
                                                int64_t steadyMs) {
  std::lock_guard guard(FLock);
  std::vector<TAlertEvent> events;
  std::set<std::pair<TAlertState, std::string>> seen;
  const int64_t remindMs = FRemindEvery.count();
  const int64_t settleMs = FSettle.count();
  for (const TAlertCondition& c : holding) {
    const auto key = std::make_pair(c.State, c.Kind);
    // For a repeated state and kind the first condition in the list wins, its detail included.
    if (!seen.insert(key).second) continue;
    auto it = FEntries.find(key);
    if (it == FEntries.end()) {
      // Without a Since of its own the alert dates from this first sighting; later updates renew
      // only the detail.
      TEntry entry{{c.State, c.Kind, c.Detail, c.Since.value_or(now)}, steadyMs, steadyMs, std::nullopt, false, 0};
      it = FEntries.emplace(key, std::move(entry)).first;
    }
    TEntry& entry = it->second;
    entry.GoneSince.reset();  // back within the settling time: the same state goes on
    entry.Alert.Detail = c.Detail;
    // With a settling time of 60 000 ms and reminders every 3 600 000, a state first seen at 0 is
    // silent at 30 000, raised at 60 000 and repeated by the first update from 3 660 000 on.
    if (!entry.Raised) {
      // Said once it has held for the settling time: a state that comes and goes is no alert.
      if (steadyMs - entry.FirstSeen < settleMs) continue;
      entry.Raised = true;
      entry.LastSaid = steadyMs;
      entry.Order = FNextOrder++;
      events.push_back({TAlertChange::Raised, entry.Alert});
    } else if (steadyMs - entry.LastSaid >= remindMs) {
      // Counted from this update, so a long gap between updates yields one reminder, not one for
      // each interval missed.
      entry.LastSaid = steadyMs;
      events.push_back({TAlertChange::Reminder, entry.Alert});
    }
  }
  for (auto it = FEntries.begin(); it != FEntries.end();) {
    if (seen.count(it->first)) {
      ++it;
      continue;
    }
    TEntry& entry = it->second;
    if (!entry.Raised) {
      it = FEntries.erase(it);  // gone before it was said
      continue;
    }
    // Only the first absence is noted: gone at 100 000 with 60 000 to settle, it recovers at 160
    // 000. Until then it stays in Active() but gets no reminders.
    if (!entry.GoneSince) entry.GoneSince = steadyMs;
    if (steadyMs - *entry.GoneSince >= settleMs) {
      events.push_back({TAlertChange::Recovered, entry.Alert});
      it = FEntries.erase(it);
    } else {
      ++it;
    }
  }
  return events;
}

// New times also apply to entries already held, since each update compares against the current
// values.
void TAlertStates::SetTimes(std::chrono::milliseconds remindEvery, std::chrono::milliseconds settle) {
  std::lock_guard guard(FLock);
  FRemindEvery = remindEvery;
  FSettle = settle;
}

void TAlertStates::SetSettings(const TAlertSettings& settings) {
  std::lock_guard guard(FLock);
  FSettings = settings;
}

TAlertSettings TAlertStates::Settings() const {
  std::lock_guard guard(FLock);
  return FSettings;
}

void TAlertStates::SetDeliveryFailure(const std::string& failure) {
  std::lock_guard guard(FLock);
  FDeliveryFailure = failure;
}

std::string TAlertStates::DeliveryFailure() const {
  std::lock_guard guard(FLock);
  return FDeliveryFailure;
}

std::vector<TActiveAlert> TAlertStates::Active() const {
  std::lock_guard guard(FLock);
  std::vector<const TEntry*> entries;
  for (const auto& [key, entry] : FEntries) {
    if (entry.Raised) entries.push_back(&entry);
  }
  // The map is ordered by state and kind; Order restores the sequence in which the alerts were
  // raised. The pointers hold only under the lock, so copies are returned.
  std::sort(entries.begin(), entries.end(), [](const TEntry* a, const TEntry* b) { return a->Order < b->Order; });
  std::vector<TActiveAlert> active;
  for (const TEntry* entry : entries) active.push_back(entry->Alert);
  return active;
}

}  // namespace vestrel
