// The service's own reporting schedule, section "Schedule" of the configuration file: whether it
// runs, how often, in which hours, when the contracts are downloaded and how many rows a minute it
// may send. Never written into the file; read at every start.
#pragma once

#include <string>
#include <vector>

#include "config/ConfigFile.h"
#include "config/WeekHours.h"

namespace vestrel {

struct TScheduleSettings {
  bool Pushes = false;         // the service runs the three pushes itself
  int EverySeconds = 300;      // from the end of a kind's round to the start of its next
  TWeekHours Hours;            // when rounds may start (any time by default)
  std::string HoursText;       // Hours as written
  std::vector<int> ContractsAt;  // minutes of the day of a contract download (none: never)
  int MaxRowsPerMinute = 0;    // 0: no cap
};

// One key of section "Schedule" as the program takes it from the file now. Throws
// std::runtime_error "[Schedule] KEY: what is wrong" when its text cannot be used.
std::string ScheduleSetting(const TConfigFile& config, const char* name);

// The schedule as the file holds it now. Throws std::runtime_error "[Schedule] KEY: what is wrong"
// for the first key whose text cannot be used.
TScheduleSettings ReadScheduleSettings(const TConfigFile& config);

// The next n starts of a kind's rounds from now, were each round over at once and nothing in the
// way: the interval's, moved into the hours (before their random offset).
std::vector<TDateTime> NextRuns(const TScheduleSettings& settings, const TDateTime& now, int n);

// One line that says how the schedule runs, for the log and the operator's check.
std::string DescribeSchedule(const TScheduleSettings& settings);

}  // namespace vestrel
