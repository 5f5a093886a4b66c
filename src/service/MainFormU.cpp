/*
 * Turns the events of the main window into calls on its view and on the work functions for start
 * and stop. A button click runs its step through Attempt, which shows an exception as an error,
 * and the state changes only when the step answers true. SetServRuning sets the flag and both
 * buttons together, so Start and Stop are not enabled at the same time.
 */
#include "service/MainFormU.h"

#include <algorithm>

#include <exception>
#include <utility>

#include "log/Logger.h"

namespace vestrel {

TMainForm::TMainForm(TMainFormView& view, TMainFormWork work, std::string title)
    : FView(view), FWork(std::move(work)), FTitle(std::move(title)) {}

// The smallest of the three scales wins, but not below 0.5: 1.5 with fits of 1.2 and 0.9 gives
// 0.9, while a fit of 0.3 gives 0.5 and the window is then larger than the work area.
double FitLayoutScale(double dpiScale, int frameWidth, int frameHeight, int workWidth, int workHeight) {
  const double byWidth = static_cast<double>(workWidth - frameWidth) / TMainFormLayout::Width;
  const double byHeight = static_cast<double>(workHeight - frameHeight) / TMainFormLayout::Height;
  return std::max(0.5, std::min({dpiScale, byWidth, byHeight}));
}

void TMainForm::FormCreate() {
  FView.SetCaption(FTitle);
  FView.SetSize(TMainFormLayout::Width, TMainFormLayout::Height);
  SetServRuning(false);
}

void TMainForm::FormShow() { RegLogin(); }

void TMainForm::ShowHome() { FView.ShowHome(); }

void TMainForm::RegLogin() { ShowHome(); }

void TMainForm::SetServRuning(bool Value) {
  FServRuning = Value;
  FView.SetStartEnabled(!Value);
  FView.SetStopEnabled(Value);
}

// The return value says whether the step ended without an exception; the step's own answer goes to
// result, which keeps its old value after a throw. Callers therefore test both.
bool TMainForm::Attempt(const std::function<bool(bool)>& step, bool& result) {
  try {
    result = step(false);
    return true;
  } catch (const std::exception& e) {
    FView.ShowError(e.what());  // the module has logged it
  }
  return false;
}

void TMainForm::btnStartClick() {
  // A click that reaches a disabled button's handler (two clicks queued before the first one ran)
  // must not start a second time: it is ignored.
  if (FServRuning) {
    LogWarning("Start clicked while started: ignored");
    return;
  }
  bool started = false;
  if (Attempt(FWork.DoStart, started) && started) SetServRuning(true);
}

void TMainForm::btnStopClick() {
  if (!FServRuning) {
    LogWarning("Stop clicked while stopped: ignored");
    return;
  }
  bool stopped = false;
  if (Attempt(FWork.DoStop, stopped) && stopped) SetServRuning(false);
}

void TMainForm::FormClose() {
  bool stopped = false;
  // A stop that throws leaves the window open with its state unchanged; one that answers false
  // still goes on to Terminate.
  if (!Attempt(FWork.DoStop, stopped)) return;
  if (stopped) SetServRuning(false);
  FView.Terminate();
}

}  // namespace vestrel
