/*
 * Turns the window's events into calls of the program's start and stop and mirrors the outcome in
 * the two buttons. A click that does not suit FServRuning is dropped; otherwise the step runs
 * through Attempt, which turns an exception into the error dialog, and the state changes only when
 * the step returned true. FormCreate comes first, as it gives the view its caption, size and
 * stopped state.
 */
#include "service/ControlWindow.h"

#include <algorithm>

#include <exception>
#include <utility>

#include "log/Logger.h"

namespace vestrel {

TControlWindow::TControlWindow(TControlWindowView& view, TControlWindowWork work, std::string title)
    : FView(view), FWork(std::move(work)), FTitle(std::move(title)) {}

// With a 16 by 39 frame, a 1366 by 728 work area and a dpiScale of 1.25, the width allows 1350/800
// = 1.69 and the height 689/600 = 1.15, so the result is about 1.15.
double FitLayoutScale(double dpiScale, int frameWidth, int frameHeight, int workWidth, int workHeight) {
  const double byWidth = static_cast<double>(workWidth - frameWidth) / TControlWindowLayout::Width;
  const double byHeight = static_cast<double>(workHeight - frameHeight) / TControlWindowLayout::Height;
  return std::max(0.5, std::min({dpiScale, byWidth, byHeight}));
}

void TControlWindow::FormCreate() {
  FView.SetCaption(FTitle);
  FView.SetSize(TControlWindowLayout::Width, TControlWindowLayout::Height);
  SetServRuning(false);
}

void TControlWindow::FormShow() { RegLogin(); }

void TControlWindow::ShowHome() { FView.ShowHome(); }

void TControlWindow::RegLogin() { ShowHome(); }

void TControlWindow::SetServRuning(bool Value) {
  FServRuning = Value;
  FView.SetStartEnabled(!Value);
  FView.SetStopEnabled(Value);
}

bool TControlWindow::Attempt(const std::function<bool()>& step, bool& result) {
  try {
    result = step();
    return true;
  } catch (const std::exception& e) {
    FView.ShowError(e.what());  // the program has logged it
  }
  return false;
}

void TControlWindow::btnStartClick() {
  // A click that reaches a disabled button's handler (two clicks queued before the first one ran)
  // must not start a second time: it is ignored.
  if (FServRuning) {
    LogWarning("Start clicked while started: ignored");
    return;
  }
  bool started = false;
  if (Attempt(FWork.DoStart, started) && started) SetServRuning(true);
}

void TControlWindow::btnStopClick() {
  if (!FServRuning) {
    LogWarning("Stop clicked while stopped: ignored");
    return;
  }
  bool stopped = false;
  if (Attempt(FWork.DoStop, stopped) && stopped) SetServRuning(false);
}

// A DoStop that returns false still ends the run; only an exception keeps the window open.
void TControlWindow::FormClose() {
  bool stopped = false;
  if (!Attempt(FWork.DoStop, stopped)) return;
  if (stopped) SetServRuning(false);
  FView.Terminate();
}

}  // namespace vestrel
