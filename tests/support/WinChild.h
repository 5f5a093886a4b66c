// Windows tests' child processes and the dialogs they show.
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "os/CodePage.h"

namespace vestrel::test {

// A child process of the test, with its console output in a file.
class TChild {
 public:
  TChild(const std::wstring& commandLine, const std::filesystem::path& output) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    FOutput = CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = FOutput;
    startup.hStdError = FOutput;
    std::wstring line = commandLine;
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &FInfo)) {
      ADD_FAILURE() << "could not start " << WideToUtf8(commandLine) << ": " << GetLastError();
    }
  }
  ~TChild() {
    if (FInfo.hProcess) {
      if (WaitForSingleObject(FInfo.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(FInfo.hProcess, 99);
      CloseHandle(FInfo.hProcess);
      CloseHandle(FInfo.hThread);
    }
    if (FOutput != INVALID_HANDLE_VALUE) CloseHandle(FOutput);
  }
  // The exit code, or -1 when it has not ended within the limit.
  int Wait(std::chrono::milliseconds limit) {
    if (!FInfo.hProcess || WaitForSingleObject(FInfo.hProcess, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
      return -1;
    }
    DWORD code = 0;
    GetExitCodeProcess(FInfo.hProcess, &code);
    return static_cast<int>(code);
  }

 private:
  HANDLE FOutput = INVALID_HANDLE_VALUE;
  PROCESS_INFORMATION FInfo{};
};

// A message box's text, once one with the caption shows; the box is then dismissed with
// OK. Empty when none came within the limit.
inline std::string DismissMessageBox(const wchar_t* caption, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (HWND box = FindWindowW(L"#32770", caption)) {
      std::wstring text;
      EnumChildWindows(
          box,
          [](HWND child, LPARAM found) -> BOOL {
            wchar_t className[32] = {}, value[512] = {};
            GetClassNameW(child, className, 32);
            if (lstrcmpiW(className, L"Static") == 0 && GetWindowTextW(child, value, 512) > 0) {
              *reinterpret_cast<std::wstring*>(found) = value;
              return FALSE;
            }
            return TRUE;
          },
          reinterpret_cast<LPARAM>(&text));
      PostMessageW(box, WM_COMMAND, IDOK, 0);
      return WideToUtf8(text);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::string();
}

}  // namespace vestrel::test
