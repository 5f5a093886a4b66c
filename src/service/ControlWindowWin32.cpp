/*
 * Draws the control window with Win32 and feeds its messages to the form that holds the logic.
 * RunDesktop builds the window, attaches the form, lets it set caption and size, shows the window
 * and runs the loop. From then on WindowProc passes button clicks and the close request to the
 * form, which calls back through the view's methods. A close whose stop raised no error reaches
 * Terminate, which destroys the window; WM_DESTROY then quits the loop and RunDesktop returns.
 */
#include "service/ControlWindowWin32.h"

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "config/ConfigFile.h"
#include "log/Logger.h"
#include "os/CodePage.h"
#include "os/Console.h"
#include "service/ControlWindow.h"

namespace vestrel {

namespace {

// Given to the child windows in place of a menu handle; a button's number comes back in the low
// word of WM_COMMAND, where WindowProc tells Start from Stop by it. They must differ from each
// other.
constexpr int kStartId = 101;
constexpr int kStopId = 102;
constexpr int kMemoId = 103;
constexpr int kTabId = 104;
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

// The window of the desktop run, for the console's Ctrl+C and close, which close it.
std::atomic<HWND> gWindow{nullptr};

// The system calls this on a thread of its own, hence the atomic handle and a posted message: the
// form's close then runs on the window's thread. TRUE marks Ctrl+C as handled, so the default
// handler does not end the process before the stop has run.
BOOL WINAPI OnConsoleControl(DWORD) {
  if (HWND window = gWindow.load()) PostMessageW(window, WM_CLOSE, 0, 0);
  return TRUE;
}

// The Win32 side of the control window. Sizes are the form's device-independent pixels times the
// screen's scale (the program declares itself DPI-aware, so the system does not stretch it), or a
// smaller scale where the window would not fit the screen's work area.
class TControlWindowWin32 final : public TControlWindowView {
 public:
  explicit TControlWindowWin32(TEventLoop& loop) : FLoop(loop) {
    HDC screen = GetDC(nullptr);
    // 96 dots per inch is a scale of 1, so 120 gives 1.25. Without a screen context the layout
    // stays at 1.
    FScale = screen ? GetDeviceCaps(screen, LOGPIXELSY) / 96.0 : 1.0;
    FLayoutScale = FScale;
    if (screen) ReleaseDC(nullptr, screen);

    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_TAB_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &TControlWindowWin32::WindowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    windowClass.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));      // IDI_APPLICATION
    // A system colour stands in for a brush as its index plus one, so that index 0 is not mistaken
    // for no brush.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = kControlWindowClass;
    RegisterClassExW(&windowClass);

    // The last argument hands this object to WindowProc, which picks it up at WM_NCCREATE. The
    // style has no WS_VISIBLE, so the window stays hidden until Show.
    FWindow = CreateWindowExW(0, kControlWindowClass, L"", kStyle, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                              nullptr, nullptr, instance, this);
    if (!FWindow) throw std::runtime_error("The control window could not be created (error " +
                                           std::to_string(GetLastError()) + ")");
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    // Must come before the first Child call, which gives each control this font. If the query
    // fails, FFont stays null and the controls keep the system's default font.
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
      FFont = CreateFontIndirectW(&metrics.lfMessageFont);
    }
    FTab = Child(WC_TABCONTROLW, L"", WS_CLIPSIBLINGS | TCS_FIXEDWIDTH, 0, kTabId);
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    // A named string, because the item needs a writable pointer that stays valid until the message
    // has been handled.
    std::wstring home = Utf8ToWide(kHomeTabText);
    item.pszText = home.data();
    SendMessageW(FTab, TCM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));  // sized with the layout (SetSize)
    FMemo = Child(L"EDIT", L"", WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN, WS_EX_CLIENTEDGE,
                  kMemoId);
    FStart = Child(L"BUTTON", Utf8ToWide(kStartText).c_str(), BS_PUSHBUTTON | WS_TABSTOP, 0, kStartId);
    FStop = Child(L"BUTTON", Utf8ToWide(kStopText).c_str(), BS_PUSHBUTTON | WS_TABSTOP, 0, kStopId);
    // The page's controls lie over the tab control, which is drawn beneath them.
    SetWindowPos(FTab, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }

  // Destroying the window takes its child controls with it, so the font is deleted only after the
  // controls that use it are gone. FWindow is already null when Terminate ran.
  ~TControlWindowWin32() override {
    gWindow = nullptr;
    if (FWindow) DestroyWindow(FWindow);
    if (FFont) DeleteObject(FFont);
  }

  // Needed as a second step because the form's constructor takes the view. Until it is called,
  // WindowProc leaves clicks and the close request to the default handling.
  void Attach(TControlWindow& form) { FForm = &form; }

  void Show() {
    ShowWindow(FWindow, SW_SHOWDEFAULT);
    UpdateWindow(FWindow);
    // Set before the console handler is installed, so a Ctrl+C that reaches the handler finds a
    // window to close.
    gWindow = FWindow;
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  }

  void SetCaption(const std::string& caption) override {
    FCaption = Utf8ToWide(caption);
    SetWindowTextW(FWindow, FCaption.c_str());
  }

  // The layout's scale fits the window into the work area of its screen, and the window is moved
  // into that area where it would stick out.
  void SetSize(int width, int height) override {
    // Growing an empty rectangle by the style's borders and caption leaves exactly the frame's
    // size; left and top come out negative, hence the differences.
    RECT border{0, 0, 0, 0};
    AdjustWindowRectEx(&border, kStyle, FALSE, 0);
    const int frameWidth = border.right - border.left, frameHeight = border.bottom - border.top;
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    // The whole primary screen is the fallback if the monitor cannot be queried.
    RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (GetMonitorInfoW(MonitorFromWindow(FWindow, MONITOR_DEFAULTTONEAREST), &monitor)) work = monitor.rcWork;
    FLayoutScale = FitLayoutScale(FScale, frameWidth, frameHeight, work.right - work.left, work.bottom - work.top);
    if (FLayoutScale < FScale) {
      LogInfo("The control window is laid out at " + std::to_string(std::lround(FLayoutScale * 100)) +
              " % to fit the screen's work area");
    }
    const int outerWidth = Scaled(width) + frameWidth, outerHeight = Scaled(height) + frameHeight;
    RECT now{};
    GetWindowRect(FWindow, &now);
    // With a work area from 0 to 1366 and a window 1016 wide, a left edge at 500 moves to 350. The
    // outer max wins when the window is larger than the area, so its top left corner stays in
    // view.
    const int left = std::max<int>(work.left, std::min<int>(now.left, work.right - outerWidth));
    const int top = std::max<int>(work.top, std::min<int>(now.top, work.bottom - outerHeight));
    SetWindowPos(FWindow, nullptr, left, top, outerWidth, outerHeight, SWP_NOZORDER | SWP_NOACTIVATE);
    // Has to precede Layout, which asks the tab control for its display area; that area depends on
    // the tab's height.
    SendMessageW(FTab, TCM_SETITEMSIZE, 0, MAKELPARAM(Scaled(120), Scaled(TControlWindowLayout::TabHeight)));
    Layout(width, height);
  }

  void SetStartEnabled(bool enabled) override { EnableWindow(FStart, enabled); }
  void SetStopEnabled(bool enabled) override { EnableWindow(FStop, enabled); }
  void ShowHome() override { SendMessageW(FTab, TCM_SETCURSEL, 0, 0); }

  void ShowError(const std::string& message) override {
    MessageBoxW(FWindow, Utf8ToWide(message).c_str(), FCaption.c_str(), MB_OK | MB_ICONERROR);
  }

  // The window's WM_DESTROY ends the loop.
  void Terminate() override {
    // Both handles are cleared first: a later Ctrl+C then posts to nobody, and the destructor does
    // not destroy the window a second time. DestroyWindow delivers WM_DESTROY before it returns,
    // so the loop is told to quit while the close handler is still running.
    gWindow = nullptr;
    HWND window = FWindow;
    FWindow = nullptr;
    DestroyWindow(window);
  }

 private:
  // Rounds to the nearest pixel: 793 at a scale of 1.25 is 991.25 and becomes 991. Depends on
  // FLayoutScale, so SetSize settles that before it calls this.
  int Scaled(int dips) const { return static_cast<int>(std::lround(dips * FLayoutScale)); }

  // Controls are created with no size or position; Layout gives them both once the scale is known.
  HWND Child(const wchar_t* className, const wchar_t* text, DWORD style, DWORD exStyle, int id) {
    HWND child = CreateWindowExW(exStyle, className, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, FWindow,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
    if (child && FFont) SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(FFont), FALSE);
    return child;
  }

  // The tab control fills the window; the page's controls sit in its display area at the form's
  // positions.
  void Layout(int width, int height) {
    MoveWindow(FTab, 0, 0, Scaled(width), Scaled(height), TRUE);
    RECT page{0, 0, Scaled(width), Scaled(height)};
    // With FALSE the message shrinks the control's rectangle to the area below its tabs, and the
    // page's positions count from there.
    SendMessageW(FTab, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&page));
    auto place = [&](HWND control, int left, int top, int w, int h) {
      MoveWindow(control, page.left + Scaled(left), page.top + Scaled(top), Scaled(w), Scaled(h), TRUE);
    };
    using L = TControlWindowLayout;
    place(FMemo, L::MemoLeft, L::MemoTop, L::MemoWidth, L::MemoHeight);
    place(FStart, L::StartLeft, L::StartTop, L::StartWidth, L::StartHeight);
    place(FStop, L::StopLeft, L::StopTop, L::StopWidth, L::StopHeight);
  }

  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The first message to carry the creation parameter. Messages that arrive before it find a
    // null pointer and go to the default handling.
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<TControlWindowWin32*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // However the window goes, the run must not linger without it.
    if (self && message == WM_DESTROY) self->FLoop.Quit();
    if (self && self->FForm) {
      switch (message) {
        case WM_COMMAND:
          if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == kStartId) {
            self->FForm->btnStartClick();
            return 0;
          }
          if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == kStopId) {
            self->FForm->btnStopClick();
            return 0;
          }
          break;
        case WM_CLOSE:
          // Returning 0 keeps the message from DefWindowProcW, which would destroy the window even
          // after a failed stop.
          self->FForm->FormClose();  // destroys the window when the stop went through
          return 0;
        default:
          break;
      }
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }

  TEventLoop& FLoop;
  TControlWindow* FForm = nullptr;
  double FScale = 1.0;        // the screen's, from its DPI
  double FLayoutScale = 1.0;  // the layout's: the screen's, or less where the window would not fit
  HWND FWindow = nullptr;
  HWND FTab = nullptr, FMemo = nullptr, FStart = nullptr, FStop = nullptr;
  HFONT FFont = nullptr;
  std::wstring FCaption;
};

}  // namespace

// FormCreate runs before Show so that the window first appears with its final caption, size and
// button states.
int RunDesktop(TProgram& program, TEventLoop& loop) {
  try {
    TControlWindowWin32 window(loop);
    TControlWindow form(window,
                   {[&program] { return program.DoStart(); },
                    [&program] { return program.DoStop(); }},
                   CfgServiceDescription());
    window.Attach(form);
    form.FormCreate();
    window.Show();
    form.FormShow();
    loop.Run();
  } catch (const std::exception& e) {
    LogError(std::string("Not started: ") + e.what());
    PrintText(stderr, "VestrelAutoService: not started: %s\n", e.what());
    return 1;
  }
  return 0;
}

}  // namespace vestrel
