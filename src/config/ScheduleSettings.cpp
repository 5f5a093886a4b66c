#include "config/ScheduleSettings.h"

#include <stdexcept>

#include "config/ConfigKeys.h"
#include "config/ProfileFile.h"

namespace vestrel {

namespace {

constexpr char kSchedule[] = "Schedule";

}  // namespace

std::string ScheduleSetting(const TConfigFile& config, const char* name) {
  const TKeyReading reading = ReadKey(ConfigKey(kSchedule, name), config.StoredText(kSchedule, name));
  if (!reading.Problem.empty()) throw std::runtime_error(std::string("[Schedule] ") + name + ": " + reading.Problem);
  return reading.Value;
}

TScheduleSettings ReadScheduleSettings(const TConfigFile& config) {
  TScheduleSettings settings;
  settings.Pushes = ScheduleSetting(config, "Pushes") == "1";
  settings.EverySeconds = std::stoi(ScheduleSetting(config, "EverySeconds"));
  settings.HoursText = ScheduleSetting(config, "Hours");
  settings.Hours = TWeekHours::Parse(settings.HoursText);
  settings.ContractsAt = ParseTimesOfDay(ScheduleSetting(config, "ContractsAt"));
  settings.MaxRowsPerMinute = std::stoi(ScheduleSetting(config, "MaxRowsPerMinute"));
  return settings;
}

std::vector<TDateTime> NextRuns(const TScheduleSettings& settings, const TDateTime& now, int n) {
  std::vector<TDateTime> runs;
  TDateTime at = settings.Hours.NextAllowed(now);
  // The interval is added first and the result then moved into the hours: with 300 seconds and
  // 06:00-22:00 daily, 21:58 is followed by 06:00 the next day, since 22:03 is outside. The 64-bit
  // product keeps long intervals from overflowing int.
  for (int i = 0; i < n; ++i) {
    runs.push_back(at);
    at = settings.Hours.NextAllowed(AddMillis(at, int64_t{settings.EverySeconds} * 1000));
  }
  return runs;
}

std::string DescribeSchedule(const TScheduleSettings& settings) {
  std::string text = settings.Pushes ? "pushes every " + std::to_string(settings.EverySeconds) + " s" : "pushes off";
  text += settings.Hours.AnyTime() ? ", any time" : ", hours " + settings.HoursText;
  if (settings.MaxRowsPerMinute > 0) text += ", at most " + std::to_string(settings.MaxRowsPerMinute) + " rows a minute";
  if (settings.ContractsAt.empty()) {
    text += ", contracts never";
  } else {
    text += ", contracts at ";
    for (size_t i = 0; i < settings.ContractsAt.size(); ++i) {
      if (i > 0) text += ", ";
      text += FormatTimeOfDay(settings.ContractsAt[i]);
    }
  }
  return text;
}

}  // namespace vestrel
