/*
 * Turns an alert's state, kind and detail into an event id, an English log line, a Chinese message
 * and a bilingual event entry. One table supplies the id and wording of each state, and the longer
 * texts are built from the shorter ones, so a change of wording can show in several outputs. The
 * functions keep no state: what varies comes from the alert, event and settings passed in.
 */
#include "sync/AlertText.h"

namespace vestrel {

namespace {

// One state's wording; Id stands for the alert while it is on, and the number after it for its
// recovery.
struct TStateWords {
  TAlertState State;
  unsigned Id;
  const char* Title;    // Chinese
  const char* English;  // for the log
};

// Ids must stay at least two apart because Id + 1 is used as well: Behind takes 200 and 201, so
// 201 cannot go to another state.
const TStateWords kWords[] = {
    {TAlertState::Behind, 200, "上报落后", "reporting behind"},
    {TAlertState::Stuck, 202, "队列停滞", "queue stuck"},
    {TAlertState::Parked, 204, "有暂停上报的记录", "rows parked"},
    {TAlertState::Failing, 206, "无法推送", "push failing here"},
    {TAlertState::PlatformDown, 210, "平台无法连接", "platform unreachable or answering errors"},
    {TAlertState::LoginRefused, 212, "平台拒绝登录", "platform login refused"},
    {TAlertState::DatabaseDown, 214, "数据库无法连接", "plant database unreachable"},
    {TAlertState::JournalUnwritable, 216, "上报记录无法写入", "delivery journal not writable"},
    {TAlertState::ClockOff, 218, "本机时钟不准", "clock off"},
};

const TStateWords& WordsOf(TAlertState state) {
  for (const TStateWords& words : kWords) {
    if (words.State == state) return words;
  }
  // A state without a row gets the first row, so one added to the enum but not to the table would
  // be reported as Behind under id 200.
  return kWords[0];
}

std::string KindPrefix(const TActiveAlert& alert) { return alert.Kind.empty() ? "" : KindInChinese(alert.Kind); }

}  // namespace

unsigned AlertEventId(TAlertState state, bool recovered) { return WordsOf(state).Id + (recovered ? 1 : 0); }

// A kind not listed here comes back unchanged, so the text still names it.
std::string KindInChinese(const std::string& kind) {
  if (kind == "SynProductionInfo") return "生产信息（盘记录）";
  if (kind == "SynCheckData") return "检查报告";
  if (kind == "SynProductionData") return "实时检查数据";
  return kind;
}

// The detail is inserted mid-sentence and has to fit there: Behind expects a time, ClockOff a
// Chinese phrase that completes the comparison with the platform's clock. The settings only supply
// the minutes quoted for Behind, PlatformDown and DatabaseDown.
std::string AlertTextChinese(const TActiveAlert& alert, const TAlertSettings& settings) {
  const std::string kind = KindPrefix(alert);
  const std::string& d = alert.Detail;
  switch (alert.State) {
    case TAlertState::Behind:
      return kind + "上报落后：最早未上报的记录时间为 " + d + "，已超过 " + std::to_string(settings.BehindMinutes) +
             " 分钟。请查看状态页和日志，确认平台、网络和数据库正常。";
    case TAlertState::Stuck:
      return kind + "队列停滞：平台连续拒收同一条记录（" + d + "）。请按平台原因修正该记录。";
    case TAlertState::Parked:
      return kind + "有记录被暂停上报（" + d + "）。请按平台原因修正后，在状态页点“重新上报”。";
    case TAlertState::Failing:
      return kind + "无法推送：" + d + "。请查看日志。";
    case TAlertState::PlatformDown:
      return "平台无法连接或持续返回错误已超过 " + std::to_string(settings.DownMinutes) + " 分钟（" + d +
             "）。请检查网络和平台地址；平台恢复后会自动补报。";
    case TAlertState::LoginRefused:
      return "平台拒绝登录（" + d + "）。请核对配置文件 [Service] 段的 loginId 和 passWord。";
    case TAlertState::DatabaseDown:
      return "工厂数据库无法连接已超过 " + std::to_string(settings.DownMinutes) + " 分钟（" + d +
             "）。请检查 SQL Server 服务和配置文件 [Database] 段。";
    case TAlertState::JournalUnwritable:
      return "上报记录无法写入，已停止推送（" + d + "）。请检查程序目录下 journal 文件夹的磁盘空间和权限。";
    case TAlertState::ClockOff:
      return "本机时钟比平台" + d + "。请校准本机时间：时间错误会使记录日期和令牌时间出错。";
  }
  return d;
}

// Keeps the kind's raw name: Stuck for SynCheckData starts "Alert: queue stuck (SynCheckData)
// since", then the time and the detail. A recovery leaves the detail out.
std::string AlertLogLine(const TAlertEvent& event) {
  const TActiveAlert& a = event.Alert;
  const std::string what = std::string(WordsOf(a.State).English) + (a.Kind.empty() ? "" : " (" + a.Kind + ")") +
                           " since " + FormatDateTime(a.Since);
  switch (event.Change) {
    case TAlertChange::Raised: return "Alert: " + what + ": " + a.Detail;
    case TAlertChange::Reminder: return "Alert still on: " + what + ": " + a.Detail;
    case TAlertChange::Recovered: return "Recovered: " + what;
  }
  return what;
}

std::string AlertMessage(const TAlertEvent& event, const TAlertSettings& settings, const std::string& station,
                         const std::string& loginId, const std::string& pageAddress) {
  const TActiveAlert& a = event.Alert;
  const char* head = event.Change == TAlertChange::Raised     ? "告警"
                     : event.Change == TAlertChange::Reminder ? "提醒（尚未恢复）"
                                                              : "已恢复";
  std::string text = std::string("【Vestrel 上报服务】") + head + "\n站点：" + station + "（" + loginId + "）\n";
  // A recovery names only the kind and title, since the full sentence would still ask the reader
  // to act.
  if (event.Change == TAlertChange::Recovered) {
    text += "已恢复：" + KindPrefix(a) + WordsOf(a.State).Title + "\n";
  } else {
    text += AlertTextChinese(a, settings) + "\n";
  }
  text += "开始时间：" + FormatDateTime(a.Since) + "\n状态页：" + pageAddress;
  return text;
}

std::string AlertEventText(const TAlertEvent& event, const TAlertSettings& settings) {
  const TActiveAlert& a = event.Alert;
  const std::string chinese = event.Change == TAlertChange::Recovered
                                  ? "已恢复：" + KindPrefix(a) + WordsOf(a.State).Title
                                  : AlertTextChinese(a, settings);
  return chinese + "\r\n" + AlertLogLine(event) + "\r\n开始时间 / since: " + FormatDateTime(a.Since);
}

}  // namespace vestrel
