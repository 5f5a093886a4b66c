/*
 * Turns an alert state into an event id, Chinese text for plant IT and an English line for the
 * log. One table gives each state its id, title and English name; a switch over the same states
 * gives the longer Chinese sentences. Details in the program's own English are recognised by their
 * exact wording, so a sentence reworded where it is made is no longer translated here and shows in
 * English. The message and the event log entry are put together from these pieces, and nothing is
 * kept between calls.
 */
#include "alerts/AlertText.h"

#include <cstring>
#include <utility>

#include "config/ConfigKeys.h"
#include "push/PendingMarks.h"
#include "push/PushKind.h"

namespace vestrel {

namespace {

// Id is the alert's own event id; the number after it belongs to the state's recovery, so two rows
// must never have neighbouring ids.
struct TStateWords {
  TAlertState State;
  unsigned Id;
  const char* Title;    // Chinese
  const char* English;  // for the log
};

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
    {TAlertState::SettingsRejected, 220, "配置文件有误，未生效", "configuration file rejected"},
};

// A state without a row gets the first one, Behind, so a new state needs its row here or it is
// filed and titled as Behind.
const TStateWords& WordsOf(TAlertState state) {
  for (const TStateWords& words : kWords) {
    if (words.State == state) return words;
  }
  return kWords[0];
}

std::string KindPrefix(const TActiveAlert& alert) { return alert.Kind.empty() ? "" : KindInChinese(alert.Kind); }

// The program's own English of a detail said in Chinese; the system's or the platform's own words
// that follow it (an error text, a file name) stay as they are, after a Chinese lead.
std::string ChineseDetail(const std::string& d) {
  // The push's own sentences that carry a system's error in their middle.
  const std::string markFailed = std::string(kMarkFailedReason) + ": ";
  const std::string notSentAgain = "; the ";
  if (d.rfind(markFailed, 0) == 0) {
    // The last "; the " is taken, so an error text that holds the same words itself is still kept
    // whole.
    const size_t tail = d.rfind(notSentAgain);
    // The separator can also be absent or lie inside the lead; both cases take everything after
    // the lead, which keeps the unsigned subtraction from wrapping.
    const std::string error = d.substr(markFailed.size(), tail == std::string::npos || tail < markFailed.size()
                                                              ? std::string::npos
                                                              : tail - markFailed.size());
    return "平台已接收记录，但数据库标记失败（" + error + "），这些记录不会重复发送，下次推送时先补标记";
  }
  const std::string notMarked = " rows the platform took are not marked yet (batch ";
  // Position 0 would mean no count stands before the phrase. "12 rows the platform took are not
  // marked yet (batch 7): timeout; nothing more is sent" gives at = 2, so the count is "12", the
  // batch "7" and the error "timeout".
  if (const size_t at = d.find(notMarked); at != std::string::npos && at > 0) {
    const size_t close = d.find("): ", at);
    const size_t end = d.rfind("; nothing more is sent");
    // With end beyond close, end is at least close + 3, because the two characters after the
    // bracket are a colon and a space; the error's length therefore cannot go negative.
    if (close != std::string::npos && end != std::string::npos && end > close) {
      return "平台已接收的 " + d.substr(0, at) + " 条记录尚未标记（批次 " + d.substr(at + notMarked.size(), close - at - notMarked.size()) +
             "：" + d.substr(close + 3, end - close - 3) + "），补上标记之前不再发送";
    }
  }
  // Recognised by two fragments, since names and numbers stand between them. The English is kept
  // in brackets because it says which rows are concerned.
  if (d.find(" parked rows of ") != std::string::npos && d.find(" lacks ") != std::string::npos) {
    return "暂停上报清单丢失了仍在暂停的记录，请从备份恢复该文件或用 --release 放行（" + d + "）";
  }
  static const std::pair<const char*, const char*> kPrefixes[] = {
      {"no answer from the database yet", "数据库尚无应答"},
      {"the delivery journal cannot be written: ", "上报记录无法写入："},
      {"the parked rows cannot be read or written: ", "暂停上报清单无法读写："},
      {"the platform took the rows but the mark failed: ", "平台已接收记录，但数据库标记失败："},
      {"the selection failed: ", "查询待上报记录失败："},
      {"the turn could not be taken: ", "无法取得推送顺序："},
      {"the plant database cannot be reached", "工厂数据库无法连接"},
      {"the program is stopping", "程序正在停止"},
  };
  // rfind from position 0 is a test of the beginning only. What follows the lead, often a system's
  // error text, is appended unchanged.
  for (const auto& [english, chinese] : kPrefixes) {
    if (d.rfind(english, 0) == 0) return chinese + d.substr(std::strlen(english));
  }
  const std::string noAnswer = "no answer from the database for ";
  // The size test asks for at least one character between the lead and " s": "no answer from the
  // database for 30 s" yields "30".
  if (d.rfind(noAnswer, 0) == 0 && d.size() > noAnswer.size() + 2 && d.compare(d.size() - 2, 2, " s") == 0) {
    return "数据库 " + d.substr(noAnswer.size(), d.size() - noAnswer.size() - 2) + " 秒无应答";
  }
  // The platform client's failures, as the system words them.
  static const std::pair<const char*, const char*> kFailures[] = {
      {"Connection Closed Gracefully.", "平台关闭了连接"},
      {"Read timed out.", "平台响应超时"},
      {"Socket Error # 10061", "平台拒绝连接"},
      {"Socket Error # 10060", "连接平台超时"},
      {"Socket Error # 11001", "找不到平台主机"},
      {"Socket Error", "连接平台失败"},
  };
  // The first match wins, so the bare "Socket Error" has to stay last or it would hide the
  // numbered ones. The text may stand anywhere in the detail, and the whole detail is kept after
  // the Chinese.
  for (const auto& [system, chinese] : kFailures) {
    if (d.find(system) != std::string::npos) return std::string(chinese) + "：" + d;
  }
  return d;
}

// "已超过 N 分钟" for a threshold of some minutes; nothing for 0 (said at once).
std::string Beyond(int minutes) { return minutes > 0 ? "已超过 " + std::to_string(minutes) + " 分钟" : ""; }

}  // namespace

std::string StationLine(const std::string& station, const std::string& loginId) {
  // A station name still equal to the setting's default counts as not filled in.
  if (station.empty() || station == ConfigKey("Service", "Mixing_Station").Default) return loginId;
  return station + "（" + loginId + "）";
}

// Stuck is 202 when raised or reminded and 203 when recovered.
unsigned AlertEventId(TAlertState state, bool recovered) { return WordsOf(state).Id + (recovered ? 1 : 0); }

// The detail is set into the middle of a sentence, so its form depends on the state: for Behind it
// must read as the time of the oldest row, and for ClockOff as the words that complete "this PC's
// clock is ... than the platform's". The others take free text, mostly in brackets.
std::string AlertTextChinese(const TActiveAlert& alert, const TAlertSettings& settings) {
  const std::string kind = KindPrefix(alert);
  const std::string d = ChineseDetail(alert.Detail);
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
      // With DownMinutes at 0 the "for more than N minutes" clause drops out, as the alert is then
      // raised without that threshold.
      return "平台无法连接或持续返回错误" + Beyond(settings.DownMinutes) + "（" + d +
             "）。请检查网络和平台地址；平台恢复后会自动补报。";
    case TAlertState::LoginRefused:
      return "平台拒绝登录（" + d + "）。请核对配置文件 [Service] 段的 loginId 和 passWord。";
    case TAlertState::DatabaseDown:
      return "工厂数据库无法连接" + Beyond(settings.DownMinutes) + "（" + d +
             "）。请检查 SQL Server 服务和配置文件 [Database] 段。";
    case TAlertState::JournalUnwritable:
      return "上报记录无法写入，已停止推送（" + d + "），各类记录因此不再上报、逐渐落后。请检查程序目录下 journal 文件夹的磁盘空间和权限。";
    case TAlertState::ClockOff:
      return "本机时钟比平台" + d + "。请校准本机时间：时间错误会使记录日期和令牌时间出错。";
    case TAlertState::SettingsRejected:
      return "配置文件修改后有误，未生效，程序仍按原来的设置运行（" + d + "）。请改正配置文件并保存。";
  }
  return d;
}

// The detail goes in as it came, not translated. A recovery leaves it out, since it describes a
// condition that no longer holds.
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
  std::string text = std::string("【Vestrel 上报服务】") + head + "\n站点：" + StationLine(station, loginId) + "\n";
  // A recovery carries only the state's title: the full sentence tells the reader what to repair,
  // which is no longer wanted.
  if (event.Change == TAlertChange::Recovered) {
    text += "已恢复：" + KindPrefix(a) + WordsOf(a.State).Title + "\n";
  } else {
    text += AlertTextChinese(a, settings) + "\n";
  }
  // The page address has to stay on the last line, because FittedContent keeps a last line holding
  // an address when it shortens a message.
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

// A positive offset means the platform's clock is ahead of this one: 412 gives "412 s behind", -30
// gives "30 s ahead of". The sign is spoken in words, so the number itself is printed without it.
std::string ClockNote(const std::optional<TClockReading>& reading) {
  if (!reading) return "the clock check has no platform answer to compare this PC's clock with yet";
  const int64_t offset = reading->OffsetSeconds;
  if (offset == 0) return "this PC's clock agrees with the platform's";
  return "this PC's clock is " + std::to_string(offset > 0 ? offset : -offset) + " s " + (offset > 0 ? "behind" : "ahead of") +
         " the platform's";
}

}  // namespace vestrel
