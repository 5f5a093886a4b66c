#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alerts/AlertStates.h"
#include "alerts/AlertText.h"

namespace vestrel {
namespace {

using namespace std::chrono_literals;

TDateTime At(int minute, int second = 0) {
  return AddMillis(TDateTime{2026, 12, 16, 8, 0, 0, 0}, (minute * 60 + second) * 1000LL);
}

// What each update said, as "raised stuck SynCheckData" and the like.
std::string Said(const std::vector<TAlertEvent>& events) {
  std::string text;
  for (const TAlertEvent& e : events) {
    if (!text.empty()) text += "; ";
    text += e.Change == TAlertChange::Raised ? "raised " : e.Change == TAlertChange::Reminder ? "reminder " : "recovered ";
    text += AlertStateName(e.Alert.State);
    if (!e.Alert.Kind.empty()) text += " " + e.Alert.Kind;
  }
  return text;
}

// A sequence of looks at the states with a given clock: said once held a minute, said again after
// the reminder's hours, recovered once gone a minute; a state that flaps within the minute is one
// alert; one that comes and goes before its minute none; states of kinds and of the program apart.
TEST(AlertStates, EnteredRemindedRecoveredAndFlapsOnce) {
  const TAlertCondition stuck{TAlertState::Stuck, "SynCheckData", "{T1}", std::nullopt};
  const TAlertCondition parked{TAlertState::Parked, "SynCheckData", "1", std::nullopt};
  const TAlertCondition down{TAlertState::PlatformDown, "", "HTTP 503", At(-30)};
  struct TStep {
    TDateTime Now;
    std::vector<TAlertCondition> Holding;
    const char* Said;
  };
  const TStep steps[] = {
      {At(0), {}, ""},
      {At(1), {stuck}, ""},                                 // seen: not said before its minute
      {At(1, 30), {parked}, ""},                            // stuck gone before its minute: nothing
      {At(2), {parked, down}, ""},
      {At(2, 30), {parked, down}, "raised parked SynCheckData"},
      {At(3), {parked, down}, "raised platform_down"},
      {At(3, 10), {down}, ""},                              // parked gone: settling
      {At(3, 40), {parked, down}, ""},                      // back within the minute: the same alert
      {At(4), {down}, ""},
      {At(4, 59), {}, ""},                                  // not yet a minute
      {At(5, 0), {}, "recovered parked SynCheckData"},      // parked gone a minute (since 4:00)
      {At(5, 59), {down}, ""},                              // down back within its minute
      {At(6, 0), {down}, ""},
      {At(3 + 24 * 60), {down}, "reminder platform_down"},  // a day after it was said
      {At(3 + 24 * 60, 30), {down}, ""},
      {At(4 + 24 * 60), {}, ""},
      {At(5 + 24 * 60), {}, "recovered platform_down"},
      {At(6 + 24 * 60), {down}, ""},                        // a new outage: a new alert after its minute
      {At(7 + 24 * 60), {down}, "raised platform_down"},
  };
  TAlertStates states(24h, 1min);
  for (const TStep& step : steps) {
    EXPECT_EQ(Said(states.Update(step.Holding, step.Now)), step.Said) << "at " << FormatDateTime(step.Now);
  }
  const std::vector<TActiveAlert> active = states.Active();
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(FormatDateTime(active[0].Since), FormatDateTime(At(-30))) << "since the platform went down";
}

// A wall clock set back a day and then forward again is no day passed: reminders follow the
// steady clock, and the alert still says the wall clock's time.
TEST(AlertStates, RemindersFollowTheSteadyClock) {
  const TAlertCondition down{TAlertState::PlatformDown, "", "HTTP 503", std::nullopt};
  TAlertStates states(24h, 1min);
  const auto steady = std::chrono::steady_clock::time_point{} + 1000h;
  EXPECT_EQ(Said(states.Update({down}, At(0), steady)), "");
  EXPECT_EQ(Said(states.Update({down}, At(1), steady + 1min)), "raised platform_down");
  EXPECT_EQ(Said(states.Update({down}, At(1 - 24 * 60), steady + 2min)), "") << "set back a day";
  EXPECT_EQ(Said(states.Update({down}, At(3), steady + 3min)), "") << "and forward again";
  EXPECT_EQ(Said(states.Update({down}, At(3), steady + 24h + 1min)), "reminder platform_down");
  EXPECT_EQ(FormatDateTime(states.Active()[0].Since), FormatDateTime(At(0)));
}

// The event log's message table (src/service/VestrelEvents.mc): each MessageId with its
// SymbolicName.
std::map<unsigned, std::string> MessageTable() {
  std::ifstream mc(std::string(VESTREL_SOURCE_DIR) + "/src/service/VestrelEvents.mc");
  EXPECT_TRUE(mc.is_open());
  std::map<unsigned, std::string> table;
  std::string line;
  unsigned id = 0;
  while (std::getline(mc, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("MessageId=", 0) == 0) id = static_cast<unsigned>(std::stoul(line.substr(10)));
    if (line.rfind("SymbolicName=", 0) == 0) table[id] = line.substr(13);
  }
  return table;
}

// Each state has an event id of its own and another for its recovery, each in the message table
// the program carries (an alert's name beginning VESTREL_EVENT_ALERT_, a recovery's
// VESTREL_EVENT_RECOVERED_), and no id of the table's alert range is left without its state; and
// each state says what to do in Chinese naming the kind.
TEST(AlertStates, IdsAndWords) {
  std::vector<unsigned> ids;
  const std::map<unsigned, std::string> table = MessageTable();
  for (TAlertState s : {TAlertState::Behind, TAlertState::Stuck, TAlertState::Parked, TAlertState::Failing,
                        TAlertState::PlatformDown, TAlertState::LoginRefused, TAlertState::DatabaseDown,
                        TAlertState::JournalUnwritable, TAlertState::ClockOff, TAlertState::SettingsRejected}) {
    for (bool recovered : {false, true}) {
      const unsigned id = AlertEventId(s, recovered);
      EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 0) << id;
      ids.push_back(id);
      const auto entry = table.find(id);
      ASSERT_NE(entry, table.end()) << AlertStateName(s) << " " << id << " is not in the message table";
      EXPECT_EQ(entry->second.rfind(recovered ? "VESTREL_EVENT_RECOVERED_" : "VESTREL_EVENT_ALERT_", 0), 0u)
          << AlertStateName(s) << " " << id << ": " << entry->second;
    }
  }
  for (const auto& [id, name] : table) {
    if (id >= 200) {
      EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 1) << id << " " << name << " has no alert state";
    }
  }
  const TAlertSettings settings;
  const TActiveAlert behind{TAlertState::Behind, "SynProductionInfo", "2026-12-16 06:00:00", At(0)};
  EXPECT_EQ(AlertTextChinese(behind, settings),
            "生产信息（盘记录）上报落后：最早未上报的记录时间为 2026-12-16 06:00:00，已超过 120 分钟。"
            "请查看状态页和日志，确认平台、网络和数据库正常。");
  const std::string message =
      AlertMessage({TAlertChange::Recovered, behind}, settings, "一号站", "plant01", "http://plant-pc:7020/");
  EXPECT_EQ(message,
            "【Vestrel 上报服务】已恢复\n站点：一号站（plant01）\n已恢复：生产信息（盘记录）上报落后\n"
            "开始时间：2026-12-16 08:00:00\n状态页：http://plant-pc:7020/");
  // A station never named is named by its login id, not by the placeholder.
  EXPECT_EQ(AlertMessage({TAlertChange::Recovered, behind}, settings, "搅拌站名称", "plant01", "p").rfind(
                "【Vestrel 上报服务】已恢复\n站点：plant01\n", 0),
            0u);
}

// The program's own English inside a Chinese message is said in Chinese, the system's own words
// kept after it; a threshold of 0 minutes is not said as "over 0 minutes".
TEST(AlertStates, DetailsAreSaidInChinese) {
  TAlertSettings settings;
  settings.DownMinutes = 0;
  const struct {
    TAlertState State;
    const char* Detail;
    const char* Said;
  } cases[] = {
      {TAlertState::DatabaseDown, "no answer from the database for 15 s", "工厂数据库无法连接（数据库 15 秒无应答）。"},
      {TAlertState::PlatformDown, "Connection Closed Gracefully.", "平台无法连接或持续返回错误（平台关闭了连接：Connection Closed Gracefully.）。"},
      {TAlertState::PlatformDown, "HTTP 503", "平台无法连接或持续返回错误（HTTP 503）。"},
      {TAlertState::JournalUnwritable, "the delivery journal cannot be written: /srv/journal: Read-only file system",
       "上报记录无法写入，已停止推送（上报记录无法写入：/srv/journal: Read-only file system），各类记录因此不再上报"},
  };
  for (const auto& c : cases) {
    const std::string text = AlertTextChinese({c.State, "", c.Detail, At(0)}, settings);
    EXPECT_EQ(text.rfind(c.Said, 0), 0u) << text;
  }
  settings.DownMinutes = 30;
  EXPECT_NE(AlertTextChinese({TAlertState::DatabaseDown, "", "x", At(0)}, settings).find("已超过 30 分钟"), std::string::npos);
}

}  // namespace
}  // namespace vestrel
