/*
 * Wraps the Win32 calls for registering and removing the service, writing to the event log and
 * showing messages. Registering and removing throw EServiceError when the service itself cannot be
 * created or deleted, whereas trouble with the restart settings or the event source is only
 * logged. WriteEventLog and EventSourceKey build on the same service id, so entries are written
 * under the source that RegisterService sets up.
 */
#include "service/Win32System.h"


#include <windows.h>

#include "config/ConfigFile.h"
#include "log/Logger.h"
#include "os/CodePage.h"
#include "service/RunModes.h"
#include "VestrelEvents.h"

namespace vestrel {

namespace {

// Closes a service control manager handle when it goes out of scope.
struct TScHandle {
  SC_HANDLE Handle = nullptr;
  explicit TScHandle(SC_HANDLE handle) : Handle(handle) {}
  ~TScHandle() {
    if (Handle) CloseServiceHandle(Handle);
  }
  // Not copyable: two owners would close the same handle twice.
  TScHandle(const TScHandle&) = delete;
  TScHandle& operator=(const TScHandle&) = delete;
};

// Belongs directly after the failed call, as a later Win32 call may replace the error code. The
// text is made before the throw unwinds and the handles are closed.
[[noreturn]] void ThrowLastError() { throw EServiceError(SystemErrorText(GetLastError())); }

// Without quotes Windows may split a service path at its blanks and try C:\Program first for
// C:\Program Files\x.exe.
std::wstring QuotedWhenBlank(const std::wstring& path) {
  return path.find(L' ') == std::wstring::npos ? path : L"\"" + path + L"\"";
}

}  // namespace

std::string SystemErrorText(unsigned long code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in buffer, hence the
  // cast and the LocalFree below. IGNORE_INSERTS leaves placeholders such as %1 as they are, since
  // no arguments are passed.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = length && buffer ? std::wstring(buffer, length) : std::wstring();
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  // Also reached when the system knows no text for the code, so the caller gets the number instead
  // of an empty message.
  if (text.empty()) return "System error " + std::to_string(code);
  return WideToUtf8(text);
}

bool HasVisibleDesktop() {
  USEROBJECTFLAGS flags = {};
  HWINSTA station = GetProcessWindowStation();
  // When the window station cannot be queried, the desktop counts as visible.
  if (!station || !GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr)) return true;
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

void ShowMessage(const std::string& caption, const std::string& text, TMessageKind kind) {
  const UINT icon = kind == TMessageKind::Error ? MB_ICONERROR : MB_ICONINFORMATION;
  // Blocks until someone dismisses the box, so a caller needs a visible desktop first.
  MessageBoxW(nullptr, Utf8ToWide(text).c_str(), Utf8ToWide(caption).c_str(), MB_OK | icon);
}

void WriteEventLog(TEventKind kind, const std::string& text) {
  HANDLE source = RegisterEventSourceW(nullptr, Utf8ToWide(WindowsServiceId()).c_str());
  // Without a source the entry is dropped silently; the caller is not told.
  if (!source) return;
  const DWORD id = kind == TEventKind::StartFailed  ? VESTREL_EVENT_START_FAILED
                   : kind == TEventKind::StopFailed ? VESTREL_EVENT_STOP_FAILED
                                                    : VESTREL_EVENT_NOT_A_SERVICE;
  // Kept in a variable because strings holds only a pointer to its text, which has to live until
  // ReportEventW returns.
  const std::wstring wide = Utf8ToWide(text);
  const wchar_t* strings[] = {wide.c_str()};
  ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, id, nullptr, 1, 0, strings, nullptr);
  DeregisterEventSource(source);
}

std::wstring EventSourceKey() {
  return L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + Utf8ToWide(WindowsServiceId());
}

void RegisterService(const std::filesystem::path& exePath) {
  const std::wstring id = Utf8ToWide(WindowsServiceId());
  // Full access needs administrator rights; without them the install ends here with nothing
  // changed.
  TScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager.Handle) ThrowLastError();
  // Fails when a service of this id already exists, so a second install throws and leaves the
  // first as it was. With no account given the service runs as LocalSystem.
  TScHandle service(CreateServiceW(manager.Handle, id.c_str(), Utf8ToWide(CfgServiceName()).c_str(),
                                   SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                   SERVICE_ERROR_NORMAL, QuotedWhenBlank(exePath.wstring()).c_str(), nullptr,
                                   nullptr, nullptr, nullptr, nullptr));
  if (!service.Handle) ThrowLastError();

  // The description lives in the service's registry key; a key that does not open is no error.
  HKEY key = nullptr;
  const std::wstring keyPath = L"SYSTEM\\CurrentControlSet\\Services\\" + id;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
    const std::wstring description = Utf8ToWide(CfgServiceDescription());
    // The size is in bytes and includes the closing null: 5 characters take (5 + 1) * 2 = 12
    // bytes.
    const LONG written =
        RegSetValueExW(key, L"Description", 0, REG_SZ, reinterpret_cast<const BYTE*>(description.c_str()),
                       static_cast<DWORD>((description.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    if (written != ERROR_SUCCESS) {
      // Takes the new service back, so an install reported as failed leaves none behind. Registry
      // calls return their error code, so written is used rather than GetLastError.
      DeleteService(service.Handle);
      throw EServiceError(SystemErrorText(static_cast<DWORD>(written)));
    }
  }

  // A service that crashes or stops on a failure comes back a minute later, so a plant whose
  // database starts after the service does is not left unreported. Not fatal when refused.
  SC_ACTION restart[3] = {{SC_ACTION_RESTART, 60000}, {SC_ACTION_RESTART, 60000}, {SC_ACTION_RESTART, 60000}};
  SERVICE_FAILURE_ACTIONSW actions = {};
  // In seconds, unlike the delays above, which are in milliseconds: after a day without a failure
  // the count starts again. Failures past the third repeat the last action.
  actions.dwResetPeriod = 24 * 60 * 60;
  actions.cActions = 3;
  actions.lpsaActions = restart;
  // Without this flag only a process that ends without reporting itself stopped counts as a
  // failure; with it, a stop reported with an error code does too.
  SERVICE_FAILURE_ACTIONS_FLAG onFailures = {TRUE};
  // The second call is skipped when the first fails, so GetLastError belongs to the one that was
  // refused.
  if (!ChangeServiceConfig2W(service.Handle, SERVICE_CONFIG_FAILURE_ACTIONS, &actions) ||
      !ChangeServiceConfig2W(service.Handle, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &onFailures)) {
    LogWarning("The service's restart after a failure could not be set: " + SystemErrorText(GetLastError()));
  }

  // Event Viewer finds the texts of the service's entries in the program's message table.
  HKEY source = nullptr;
  // Opens the key if it already exists, so one left by an earlier install is reused and its values
  // overwritten.
  LONG made = RegCreateKeyExW(HKEY_LOCAL_MACHINE, EventSourceKey().c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                              &source, nullptr);
  if (made == ERROR_SUCCESS) {
    const std::wstring file = exePath.wstring();
    const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
    made = RegSetValueExW(source, L"EventMessageFile", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(file.c_str()),
                          static_cast<DWORD>((file.size() + 1) * sizeof(wchar_t)));
    // made keeps the first error, so the single test at the end covers all three registry calls.
    if (made == ERROR_SUCCESS) {
      made = RegSetValueExW(source, L"TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types),
                            sizeof types);
    }
    RegCloseKey(source);
  }
  if (made != ERROR_SUCCESS) {
    LogWarning("The service's event source could not be registered: " + SystemErrorText(static_cast<DWORD>(made)));
  }
}

void RemoveService() {
  TScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager.Handle) ThrowLastError();
  TScHandle service(OpenServiceW(manager.Handle, Utf8ToWide(WindowsServiceId()).c_str(), SERVICE_ALL_ACCESS));
  // Deleting only marks the service: one that still runs is not stopped here and disappears once
  // it has stopped and its open handles are closed.
  if (!service.Handle || !DeleteService(service.Handle)) ThrowLastError();
  const LONG removed = RegDeleteKeyW(HKEY_LOCAL_MACHINE, EventSourceKey().c_str());
  // A missing key is no error, since RegisterService lets an install succeed without the event
  // source.
  if (removed != ERROR_SUCCESS && removed != ERROR_FILE_NOT_FOUND) {
    LogWarning("The service's event source could not be removed: " + SystemErrorText(static_cast<DWORD>(removed)));
  }
}

}  // namespace vestrel
