// The control window's logic over a recording view: button states, the error dialog, closing;
// with the real main module where the module's answers matter (port taken, failed creation).
#include <gtest/gtest.h>


#include "config/ProfileFile.h"
#include "scheduler/Program.h"
#include "service/ControlWindow.h"
#include "support/FakeTransport.h"
#include "support/HttpClient.h"
#include "support/PlantDb.h"
#include "support/TakenPort.h"

namespace vestrel {
namespace {

// Each form gets this title, and the first test expects it back byte for byte as the caption, so a
// change of encoding on the way would show.
const char kTitle[] = "Corvane软件上传Vestrel上报服务SynOnLine";

// The setters keep only the last value, while errors pile up in order. Home and Terminated never
// fall back to false. Both buttons begin disabled, so Buttons() answers "none" until the form has
// set them.
struct TRecordingView : TControlWindowView {
  std::string Caption;
  int Width = 0, Height = 0;
  bool StartEnabled = false, StopEnabled = false, Home = false, Terminated = false;
  std::vector<std::string> Errors;

  void SetCaption(const std::string& caption) override { Caption = caption; }
  void SetSize(int width, int height) override { Width = width, Height = height; }
  void SetStartEnabled(bool enabled) override { StartEnabled = enabled; }
  void SetStopEnabled(bool enabled) override { StopEnabled = enabled; }
  void ShowHome() override { Home = true; }
  void ShowError(const std::string& message) override { Errors.push_back(message); }
  void Terminate() override { Terminated = true; }

  // "start" when only Start is enabled, "stop" when only Stop is, else what both are.
  std::string Buttons() const {
    if (StartEnabled && !StopEnabled) return "start";
    if (!StartEnabled && StopEnabled) return "stop";
    return StartEnabled ? "both" : "none";
  }
};

// Work whose answers the test sets, counting the calls.
struct TScriptedWork {
  // Calls are counted before the answer or the throw, so a refused start and a failed stop count
  // too.
  int Starts = 0, Stops = 0;
  bool StartAnswer = true, StopAnswer = true;
  // While this is set, the stop throws and StopAnswer is not used; null lets the stop answer
  // again.
  const char* StopError = nullptr;

  // The functions hold a pointer to this object, so it must outlive the form. In return, a field
  // changed between two clicks takes effect at the next one.
  TControlWindowWork Work() {
    return {[this] {
              ++Starts;
              return StartAnswer;
            },
            [this] {
              ++Stops;
              if (StopError) throw std::runtime_error(StopError);
              return StopAnswer;
            }};
  }
};

TEST(ControlWindow, CreatedStoppedWithTheTitleAndHomePage) {
  TRecordingView view;
  TScriptedWork work;
  TControlWindow form(view, work.Work(), kTitle);
  form.FormCreate();
  form.FormShow();
  EXPECT_EQ(view.Caption, kTitle);
  EXPECT_EQ(view.Width, 800);
  EXPECT_EQ(view.Height, 600);
  EXPECT_EQ(view.Buttons(), "start");
  EXPECT_FALSE(form.ServRuning());
  EXPECT_TRUE(view.Home);
  // Creating and showing the window must not touch the service; only a click may start it.
  EXPECT_EQ(work.Starts + work.Stops, 0);
}

TEST(ControlWindow, ButtonsFollowTheWorksAnswers) {
  TRecordingView view;
  TScriptedWork work;
  TControlWindow form(view, work.Work(), kTitle);
  form.FormCreate();

  work.StartAnswer = false;  // the module failed at creation: nothing changes, nothing is said
  form.btnStartClick();
  EXPECT_EQ(view.Buttons(), "start");
  EXPECT_TRUE(view.Errors.empty());

  work.StartAnswer = true;
  form.btnStartClick();
  EXPECT_EQ(view.Buttons(), "stop");
  form.btnStartClick();  // a second click queued before the first one disabled the button
  // Three clicks, two calls: the refused start and the one that worked. The third click finds the
  // service running and never reaches the work.
  EXPECT_EQ(work.Starts, 2);
  EXPECT_TRUE(view.Errors.empty());

  form.btnStopClick();
  EXPECT_EQ(view.Buttons(), "start");
  // Already stopped, so this click is dropped and Stops stays at 1.
  form.btnStopClick();
  EXPECT_EQ(work.Stops, 1);
  form.btnStartClick();
  EXPECT_EQ(view.Buttons(), "stop");
  EXPECT_EQ(work.Starts, 3);

  form.FormClose();
  // Closing while running stops the service first: one stop from the button and one from the close
  // make 2.
  EXPECT_EQ(work.Stops, 2);
  EXPECT_EQ(view.Buttons(), "start");
  EXPECT_TRUE(view.Terminated);
}

TEST(ControlWindow, AFailedStopIsShownAndKeepsTheWindowOpen) {
  TRecordingView view;
  TScriptedWork work;
  TControlWindow form(view, work.Work(), kTitle);
  form.FormCreate();
  form.btnStartClick();
  // The exception must end inside the form, which shows its text through ShowError instead of
  // letting it escape the click handler.
  work.StopError = "Could not stop the listener";
  form.btnStopClick();
  form.FormClose();
  // One entry comes from the Stop click and one from the close, which tries the stop again because
  // the service still counts as running.
  EXPECT_EQ(view.Errors, (std::vector<std::string>{"Could not stop the listener", "Could not stop the listener"}));
  EXPECT_EQ(view.Buttons(), "stop");
  EXPECT_FALSE(view.Terminated);
  work.StopError = nullptr;  // a second close goes through
  form.FormClose();
  EXPECT_TRUE(view.Terminated);
  EXPECT_EQ(view.Buttons(), "start");
}

class ControlWindowOnModule : public testing::Test {
 protected:
  // Port 0 lets the system choose a free port, so tests read the real one from ListenerPort(). The
  // session factory holds a share of the transport, which therefore lives as long as the factory
  // does.
  std::unique_ptr<TProgram> Make(std::optional<uint16_t> port) {
    auto transport = std::make_shared<test::TFakeTransport>();
    return std::make_unique<TProgram>(loop, test::State(), TProgramEnv{[transport] { return std::make_unique<TPlatformSession>(test::State(), transport); }, THeartbeatTiming{},
                          TListenPlace{"127.0.0.1", port}});
  }
  // Only a reference to the module is kept, so the tests declare the module before the form and it
  // is destroyed after it.
  static TControlWindowWork WorkOf(TProgram& module) {
    return {[&module] { return module.DoStart(); },
            [&module] { return module.DoStop(); }};
  }
  // As a fixture member the loop outlives the module, which is a local of the test body.
  TEventLoop loop{test::TestClock()};
  TRecordingView view;
};

TEST_F(ControlWindowOnModule, StartStopStartThenCloseLogsDoStopLast) {
  // Must come before Make: a module created without a usable database has a CreateError and
  // refuses to start.
  test::UsePlantDbAsDatabase();
  auto module = Make(0);
  ASSERT_FALSE(module->CreateError());
  TControlWindow form(view, WorkOf(*module), kTitle);
  form.FormCreate();
  test::TLogWatch log;
  form.btnStartClick();
  ASSERT_NE(module->ListenerPort(), 0);
  // A 404 is enough here: it shows that the listener accepts connections and answers HTTP,
  // whatever the path.
  EXPECT_EQ(test::Post(module->ListenerPort(), "/nothing").Status, 404);
  form.btnStopClick();
  EXPECT_EQ(module->ListenerPort(), 0);
  form.btnStartClick();  // a new listener
  ASSERT_NE(module->ListenerPort(), 0);
  EXPECT_EQ(test::Post(module->ListenerPort(), "/nothing").Status, 404);
  form.FormClose();
  EXPECT_EQ(module->ListenerPort(), 0);
  EXPECT_TRUE(view.Terminated);
  EXPECT_TRUE(view.Errors.empty());
  std::vector<std::string> steps;
  for (const std::string& line : log.Lines()) {
    // rfind with position 0 is a prefix test. It keeps the start and stop lines and lets the
    // module log other things between them.
    if (line.rfind("INFO Do", 0) == 0) steps.push_back(line);
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"INFO DoStart OK", "INFO DoStop OK", "INFO DoStart OK", "INFO DoStop OK"}));
  // Checked on the unfiltered log, so nothing at all may be logged after the final stop.
  EXPECT_EQ(log.Lines().back(), "INFO DoStop OK");
}

TEST_F(ControlWindowOnModule, APortTakenIsShownAndLeavesItStopped) {
  test::UsePlantDbAsDatabase();
  // Holds the port until the end of the test, so the bind in btnStartClick has to fail.
  const test::TTakenPort taken;
  auto module = Make(taken.Port());
  TControlWindow form(view, WorkOf(*module), kTitle);
  form.FormCreate();
  form.btnStartClick();
  ASSERT_EQ(view.Errors.size(), 1u);
  // Only this part of the message is compared; the whole text is printed on a mismatch.
  EXPECT_NE(view.Errors[0].find("Could not bind socket"), std::string::npos) << view.Errors[0];
  EXPECT_EQ(view.Buttons(), "start");
  EXPECT_FALSE(form.ServRuning());
}

TEST_F(ControlWindowOnModule, ClosingWithoutAStartLogsDoStopOk) {
  // These values must be in the file before Make, since the database is opened while the module is
  // created. The missing file is what makes that creation fail.
  WriteProfileValue(test::TestFolder() / "VestrelAutoService.cfg", "Database", "Driver", "SQLite3");
  WriteProfileValue(test::TestFolder() / "VestrelAutoService.cfg", "Database", "DbName", "missing.db");
  auto module = Make(0);
  ASSERT_TRUE(module->CreateError());
  TControlWindow form(view, WorkOf(*module), kTitle);
  form.FormCreate();
  test::TLogWatch log;
  form.btnStartClick();  // refused: no listener, no dialog
  EXPECT_EQ(module->ListenerPort(), 0);
  EXPECT_EQ(view.Buttons(), "start");
  form.FormClose();
  EXPECT_TRUE(view.Errors.empty());
  EXPECT_TRUE(view.Terminated);
  // The refused start leaves no line. Closing calls DoStop even though nothing was started, unlike
  // a Stop click on a stopped window, which is dropped.
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"INFO DoStop OK"}));
}

// The window on a 1366x768 screen (728 pixels of work area above a taskbar): whole at 100 %; at
// 125 % and 150 % laid out at the largest scale whose window fits; a large screen keeps the DPI's.
TEST(ControlWindowLayout, TheWholeWindowFitsTheWorkArea) {
  const struct {
    double dpi;
    int frameWidth, frameHeight, workWidth, workHeight;
    double scale;
  } cases[] = {
      {1.0, 16, 39, 1366, 728, 1.0},
      {1.25, 20, 47, 1366, 728, (728 - 47) / 600.0},
      {1.5, 24, 56, 1366, 728, (728 - 56) / 600.0},
      {1.5, 24, 56, 2560, 1400, 1.5},
      {1.0, 16, 39, 700, 1000, (700 - 16) / 800.0},  // too narrow: the width decides
      {1.0, 16, 39, 300, 200, 0.5},                  // never below half
  };
  // At 125 % the full window needs 600 * 1.25 + 47 = 797 pixels of height, more than 728, so the
  // scale drops to 681 / 600 = 1.135. In the narrow case the width gives 684 / 800 = 0.855 and the
  // height 961 / 600 = 1.60, and the smaller one wins.
  for (const auto& c : cases) {
    const double scale = FitLayoutScale(c.dpi, c.frameWidth, c.frameHeight, c.workWidth, c.workHeight);
    EXPECT_DOUBLE_EQ(scale, c.scale) << c.dpi << " on " << c.workWidth << "x" << c.workHeight;
    // At the floor the window may be larger than the screen: 800 * 0.5 + 16 = 416 pixels do not
    // fit into 300, so the fit is checked only above it.
    if (scale > 0.5) {
      // When this side decides the scale, the sum equals the work area exactly; the tiny allowance
      // absorbs floating-point rounding.
      EXPECT_LE(TControlWindowLayout::Height * scale + c.frameHeight, c.workHeight + 1e-9);
      EXPECT_LE(TControlWindowLayout::Width * scale + c.frameWidth, c.workWidth + 1e-9);
    }
  }
}

}  // namespace
}  // namespace vestrel
