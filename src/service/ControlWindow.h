// The desktop run's control window as the operator sees it: a Start and a Stop button over the
// program's DoStart and DoStop, and closing the window ends the program. The logic is here,
// apart from any window system; a view (the Win32 window on Windows, a fake in tests) draws it.
#pragma once

#include <functional>
#include <string>

namespace vestrel {

// What the form asks of the window system. Calls come on the window's (the main) thread.
class TControlWindowView {
 public:
  virtual ~TControlWindowView() = default;
  virtual void SetCaption(const std::string& caption) = 0;
  // The area the page lays its controls in, in device-independent pixels.
  virtual void SetSize(int width, int height) = 0;
  virtual void SetStartEnabled(bool enabled) = 0;
  virtual void SetStopEnabled(bool enabled) = 0;
  // Makes the home tab ("主页") the active page.
  virtual void ShowHome() = 0;
  // The standard error dialog with the error's message; returns when it is dismissed.
  virtual void ShowError(const std::string& message) = 0;
  // Ends the desktop run once the handler in progress has returned.
  virtual void Terminate() = 0;
};

// The work the buttons start and stop: the program's DoStart and DoStop.
struct TControlWindowWork {
  std::function<bool()> DoStart;
  std::function<bool()> DoStop;
};

// The window's layout, device-independent pixels, relative to the page under the tab strip.
struct TControlWindowLayout {
  static constexpr int Width = 800, Height = 600, TabHeight = 49;
  static constexpr int MemoLeft = 0, MemoTop = 4, MemoWidth = 793, MemoHeight = 445;
  static constexpr int StartLeft = 112, StartTop = 452, StartWidth = 169, StartHeight = 54;
  static constexpr int StopLeft = 528, StopTop = 452, StopWidth = 177, StopHeight = 54;
};

// The scale the window is laid out at: the screen's (dpiScale) when the whole window, the layout at
// that scale plus its frame (frameWidth, frameHeight, in pixels), fits the work area; else the
// largest scale that fits, so every control stays on the screen (an 800x600 layout at 125 % or
// 150 % is taller than a 1366x768 screen). Never below half the layout.
double FitLayoutScale(double dpiScale, int frameWidth, int frameHeight, int workWidth, int workHeight);

inline constexpr char kHomeTabText[] = "主页";
inline constexpr char kStartText[] = "开始";
inline constexpr char kStopText[] = "停止";
// The window class of the control window on Windows (tests and tools find the window by it).
inline constexpr wchar_t kControlWindowClass[] = L"VestrelAutoServiceMainForm";

class TControlWindow {
 public:
  // title: the application's title (CfgServiceDescription), the window's caption.
  TControlWindow(TControlWindowView& view, TControlWindowWork work, std::string title);

  // Caption, size 800 by 600, stopped state (Start enabled, Stop disabled).
  void FormCreate();
  // Shows the home page (RegLogin).
  void FormShow();
  // Starts the work; started when DoStart returns true. A refused start (the program failed
  // at creation) changes nothing and says nothing; an error goes to the error dialog.
  void btnStartClick();
  // Stops the local API; stopped when DoStop returns true; an error goes to the error dialog.
  void btnStopClick();
  // Stops the local API (also when nothing was started) and ends the run. An error of the stop is
  // shown and the window stays open, in the state it had.
  void FormClose();

  void ShowHome();
  void RegLogin();

  bool ServRuning() const { return FServRuning; }
  // Sets the state and the buttons: Start enabled exactly when stopped, Stop when started.
  void SetServRuning(bool Value);

 private:
  // Runs one of the work's steps; its error goes to the error dialog. False on an error.
  bool Attempt(const std::function<bool()>& step, bool& result);

  TControlWindowView& FView;
  TControlWindowWork FWork;
  std::string FTitle;
  bool FServRuning = false;
};

}  // namespace vestrel
