// What an alert says and where it is filed: its event id in the program's message table (one per
// state, another for its recovery), its text in Chinese for plant IT (the group's message, the
// page's banner, the event log) and its line in English for the log.
#pragma once

#include <optional>
#include <string>

#include "config/AlertSettings.h"
#include "alerts/AlertStates.h"
#include "platform/PlatformSeen.h"

namespace vestrel {

// The event id of the state's alert (and of a reminder of it), or of its recovery.
unsigned AlertEventId(TAlertState state, bool recovered);

// What the state means and what to do, in Chinese, naming the kind and the detail.
std::string AlertTextChinese(const TActiveAlert& alert, const TAlertSettings& settings);

// The log's line of an event: "Alert: ..." on entering, "Alert still on: ..." for a reminder,
// "Recovered: ..." on leaving.
std::string AlertLogLine(const TAlertEvent& event);

// How a message names the station: "名称（loginId）", or the login id alone while [Service]
// Mixing_Station holds no name of the plant's (missing, or the placeholder laid at the first start).
std::string StationLine(const std::string& station, const std::string& loginId);

// The message a group robot is sent: the station and its login id, what happened (or that it
// recovered), since when, what to do, the status page's address.
std::string AlertMessage(const TAlertEvent& event, const TAlertSettings& settings, const std::string& station,
                         const std::string& loginId, const std::string& pageAddress);

// What the clock check says of this PC's clock, beside a refused signature (a robot refuses one
// made on a clock far from its own): "this PC's clock is 412 s behind the platform's", or that no
// platform answer has shown it yet.
std::string ClockNote(const std::optional<TClockReading>& reading);

// The event log entry's text (its id's title comes from the message table): Chinese, then English.
std::string AlertEventText(const TAlertEvent& event, const TAlertSettings& settings);

}  // namespace vestrel
