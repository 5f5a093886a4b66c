// Reads the control window of a running program the way the operator sees it, for the window
// round of the tests (run under Wine beside the program): caption, where its client area and
// buttons are on the screen, which buttons are enabled, and the dialogs it shows. With
// --dismiss, presses OK on each dialog after reporting it.
//   window-probe [--dismiss]
// Prints UTF-8 lines, tab-separated:
//   window  <caption>  <client x> <y> <width> <height>
//   button  <text>  <enabled 0|1>  <x> <y> <width> <height>
//   dialog  <caption>  <text>
// Exit code 0 when the window was found (and shown), 1 when not.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "service/ControlWindow.h"

namespace {

std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                       nullptr);
  std::string text(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size, nullptr, nullptr);
  return text;
}

std::wstring TextOf(HWND window) {
  wchar_t text[1024] = {};
  GetWindowTextW(window, text, 1024);
  return text;
}

std::wstring ClassOf(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return name;
}

std::vector<HWND> Children(HWND parent) {
  std::vector<HWND> found;
  EnumChildWindows(
      parent,
      [](HWND child, LPARAM list) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

struct TDialogSearch {
  HWND Owner;
  std::vector<HWND> Found;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const bool dismiss = argc > 1 && std::wstring(argv[1]) == L"--dismiss";
  // Shown only once its form has laid it out: before that it has no state worth reading.
  HWND window = FindWindowW(vestrel::kControlWindowClass, nullptr);
  if (!window || !IsWindowVisible(window)) {
    std::printf("no window\n");
    return 1;
  }
  RECT client{};
  GetClientRect(window, &client);
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  std::printf("window\t%s\t%ld\t%ld\t%ld\t%ld\n", Utf8(TextOf(window)).c_str(), origin.x, origin.y, client.right,
              client.bottom);
  for (HWND child : Children(window)) {
    if (lstrcmpiW(ClassOf(child).c_str(), L"Button") != 0) continue;
    RECT rect{};
    GetWindowRect(child, &rect);
    std::printf("button\t%s\t%d\t%ld\t%ld\t%ld\t%ld\n", Utf8(TextOf(child)).c_str(), IsWindowEnabled(child) ? 1 : 0,
                rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
  }
  TDialogSearch search{window, {}};
  EnumWindows(
      [](HWND top, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<TDialogSearch*>(data);
        if (GetWindow(top, GW_OWNER) == s->Owner && lstrcmpiW(ClassOf(top).c_str(), L"#32770") == 0) {
          s->Found.push_back(top);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  for (HWND dialog : search.Found) {
    std::wstring text;
    for (HWND child : Children(dialog)) {
      if (lstrcmpiW(ClassOf(child).c_str(), L"Static") == 0 && !TextOf(child).empty()) text = TextOf(child);
    }
    std::printf("dialog\t%s\t%s\n", Utf8(TextOf(dialog)).c_str(), Utf8(text).c_str());
    if (dismiss) PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  }
  return 0;
}
