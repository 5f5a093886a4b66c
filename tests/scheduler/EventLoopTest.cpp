// The main thread's event loop: work handed to it from other threads, and its timers.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/TestEnv.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include "scheduler/EventLoop.h"

namespace vestrel {
namespace {

using namespace std::chrono_literals;

TEST(EventLoop, InvokeRunsOnTheLoopThreadAndCarriesErrorsBack) {
  TEventLoop loop{test::TestClock()};
  const auto loopThread = std::this_thread::get_id();
  std::thread worker([&] {
    for (int i = 0; i < 10000 && !loop.Running(); ++i) std::this_thread::sleep_for(1ms);
    std::thread::id ranOn;
    loop.Invoke([&] { ranOn = std::this_thread::get_id(); });
    EXPECT_EQ(ranOn, loopThread);
    EXPECT_THROW(loop.Invoke([] { throw std::runtime_error("inside"); }), std::runtime_error);
    loop.Quit();
  });
  loop.Run();
  worker.join();
  EXPECT_THROW(loop.Invoke([] {}), ELoopStopped);  // nobody runs it any more
}

TEST(EventLoop, TimerCountdownRestartsOnlyWhenEnabledOrTheIntervalChanges) {
  // The timers count on the test's clock: the test moves it, nothing waits for real time.
  TEventLoop loop{test::TestClock()};
  TTimer timer(loop);
  timer.SetInterval(300s);
  std::atomic<int> ticks{0};
  timer.OnTimer = [&] { ++ticks; };
  std::thread runner([&] { loop.Run(); });
  struct TStop {
    TEventLoop& Loop;
    std::thread& Runner;
    ~TStop() {
      Loop.Quit();
      Runner.join();
    }
  } stop{loop, runner};
  for (int i = 0; i < 10000 && !loop.Running(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(loop.Running());
  // Moves the clock and lets the loop look at its timers; a tick that is due comes within the
  // bound, one that is not due never comes.
  auto advance = [&](std::chrono::milliseconds by) {
    test::TestClock().Advance(by);
    loop.Invoke([] {});
    loop.Invoke([] {});
  };
  auto waitTicks = [&](int n) {
    for (int i = 0; i < 10000 && ticks < n; ++i) std::this_thread::sleep_for(1ms);
    return ticks.load();
  };

  timer.SetEnabled(true);
  advance(150s);
  timer.SetEnabled(true);  // enabling an enabled timer and setting the same interval change nothing
  timer.SetInterval(300s);
  advance(149s);
  EXPECT_EQ(ticks, 0);
  advance(1s);
  EXPECT_EQ(waitTicks(1), 1);
  advance(299s);
  EXPECT_EQ(ticks, 1);
  advance(1s);
  EXPECT_EQ(waitTicks(2), 2);

  // A new interval restarts the countdown from the change.
  advance(200s);
  timer.SetInterval(100s);
  advance(99s);
  EXPECT_EQ(ticks, 2);
  advance(1s);
  EXPECT_EQ(waitTicks(3), 3);
  // Disabled, it never ticks; enabled again, the countdown starts afresh.
  timer.SetEnabled(false);
  advance(500s);
  EXPECT_EQ(ticks, 3);
  timer.SetEnabled(true);
  advance(99s);
  EXPECT_EQ(ticks, 3);
  advance(1s);
  EXPECT_EQ(waitTicks(4), 4);
}

#ifdef _WIN32
std::atomic<int> gWindowMessages{0};

LRESULT CALLBACK CountingWindow(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_APP + 1) {
    ++gWindowMessages;
    return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

TEST(EventLoop, WindowMessagesAreDispatchedWhileTheLoopWaits) {
  // A window of the loop's thread (a service's or the control window's) gets its messages while
  // the loop sleeps with nothing to do.
  gWindowMessages = 0;
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = CountingWindow;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"VestrelLoopTest";
  RegisterClassW(&windowClass);
  HWND window = CreateWindowExW(0, L"VestrelLoopTest", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                windowClass.hInstance, nullptr);
  ASSERT_NE(window, nullptr);
  TEventLoop loop{test::TestClock()};
  std::thread poster([&] {
    for (int i = 0; i < 10000 && !loop.Running(); ++i) std::this_thread::sleep_for(1ms);
    PostMessageW(window, WM_APP + 1, 0, 0);
    // Bounded: without dispatching, the message would wait here for good.
    for (int i = 0; i < 10000 && gWindowMessages == 0; ++i) std::this_thread::sleep_for(1ms);
    loop.Quit();
  });
  loop.Run();
  poster.join();
  EXPECT_EQ(gWindowMessages, 1);
  DestroyWindow(window);
}
#endif

}  // namespace
}  // namespace vestrel
