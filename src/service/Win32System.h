// The Windows side of the entry and of the service's registration: the service control manager,
// the desktop, message boxes and the event log. Texts are UTF-8.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace vestrel {

// A system call that failed, with the system's message for its error code.
class EServiceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The system's message for an error code, without its line end ("System error N" when the
// system has none).
std::string SystemErrorText(unsigned long code);

// Whether the process's window station is visible (false in a service's logon).
bool HasVisibleDesktop();

enum class TMessageKind { Information, Error };

// A message box with no owner window and an OK button; returns when it is dismissed.
void ShowMessage(const std::string& caption, const std::string& text, TMessageKind kind);

// The kinds of entry the service writes to the application event log, each with an event id of
// its own in the program's message table.
enum class TEventKind { StartFailed, StopFailed, NotAService };

// An error entry of that kind in the application event log under the service's name.
void WriteEventLog(TEventKind kind, const std::string& text);

// The application log's registry key of the service's event source.
std::wstring EventSourceKey();

// Registers the service for exePath: own process, automatic start, the system account, path
// quoted when it holds a blank; then its "Description", a restart 60 s after a failure and its
// event source (exePath carries the message table). Throws EServiceError with the system's
// message; a description that cannot be written removes the registration again.
void RegisterService(const std::filesystem::path& exePath);

// Removes the service's registration and its event source. Throws EServiceError with the
// system's message.
void RemoveService();

}  // namespace vestrel
