#include "os/EventLog.h"

#include <windows.h>

#include "os/CodePage.h"

namespace vestrel {

void WriteApplicationEvent(const std::string& source, unsigned id, TEventLevel level, const std::string& text) {
  HANDLE handle = RegisterEventSourceW(nullptr, Utf8ToWide(source).c_str());
  if (!handle) return;
  // The message compiler puts the severity in the top bits of an id: 01 informational, 10 warning.
  const bool warning = level == TEventLevel::Warning;
  const DWORD eventId = (warning ? 0x80000000u : 0x40000000u) | (id & 0xFFFFu);
  const std::wstring wide = Utf8ToWide(text);
  const wchar_t* strings[] = {wide.c_str()};
  ReportEventW(handle, warning ? EVENTLOG_WARNING_TYPE : EVENTLOG_INFORMATION_TYPE, 0, eventId, nullptr, 1, 0, strings,
               nullptr);
  DeregisterEventSource(handle);
}

}  // namespace vestrel
