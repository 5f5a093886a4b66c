// The main thread's event loop: work handed to it from other threads, and its timers.
#include <gtest/gtest.h>

#include <thread>

#include "scheduler/EventLoop.h"

namespace vestrel {
namespace {

using namespace std::chrono_literals;
using TClockPoint = std::chrono::steady_clock::time_point;

TEST(EventLoop, InvokeRunsOnTheLoopThreadAndCarriesErrorsBack) {
  TEventLoop loop;
  const auto loopThread = std::this_thread::get_id();
  std::thread worker([&] {
    while (!loop.Running()) std::this_thread::sleep_for(1ms);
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
  TEventLoop loop;
  TTimer timer(loop);
  timer.SetInterval(300ms);
  std::vector<TClockPoint> ticks;
  timer.OnTimer = [&] {
    ticks.push_back(std::chrono::steady_clock::now());
    if (ticks.size() == 2) loop.Quit();
  };
  const TClockPoint start = std::chrono::steady_clock::now();
  timer.SetEnabled(true);
  TTimer nudge(loop);  // at 150 ms: enabling again and setting the same interval change nothing
  nudge.SetInterval(150ms);
  nudge.OnTimer = [&] {
    nudge.SetEnabled(false);
    timer.SetEnabled(true);
    timer.SetInterval(300ms);
  };
  nudge.SetEnabled(true);
  loop.Run();
  ASSERT_EQ(ticks.size(), 2u);
  EXPECT_GE(ticks[0] - start, 300ms);
  EXPECT_LT(ticks[0] - start, 420ms);
  EXPECT_GE(ticks[1] - ticks[0], 280ms);

  // A new interval restarts the countdown from the change.
  ticks.clear();
  const TClockPoint change = std::chrono::steady_clock::now();
  timer.SetInterval(100ms);
  loop.Run();
  ASSERT_EQ(ticks.size(), 2u);
  EXPECT_GE(ticks[0] - change, 100ms);
  EXPECT_LT(ticks[0] - change, 250ms);
}

}  // namespace
}  // namespace vestrel
