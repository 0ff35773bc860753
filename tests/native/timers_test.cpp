// The shared timer service: deadline order on a clock the test moves, then its own thread.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/timers/timer_service.hpp"

namespace shell::timers {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

class ManualTimersTest : public ::testing::Test {
 protected:
  TimerService::Clock::time_point now{};
  TimerService timers{[this] { return now; }};
  std::vector<std::string> ran;

  TimerService::TimerId after(TimerService::Clock::duration delay, std::string what) {
    return timers.schedule(delay, [this, what] { ran.push_back(what); });
  }
};

TEST_F(ManualTimersTest, DueTasksRunByDeadlineAndCancelledOnesNever) {
  after(300ms, "third");
  after(100ms, "first");
  const auto dropped = after(200ms, "dropped");
  after(200ms, "second");
  EXPECT_TRUE(timers.cancel(dropped));
  EXPECT_FALSE(timers.cancel(dropped));

  now += 250ms;
  EXPECT_EQ(timers.run_due(), 2u);
  EXPECT_THAT(ran, ElementsAre("first", "second"));
  now += 1h;
  EXPECT_EQ(timers.run_due(), 1u);
  EXPECT_THAT(ran, ElementsAre("first", "second", "third"));
}

// A task that schedules or cancels timers (as a delivery restarting a delay does) does not wait
// on itself.
TEST_F(ManualTimersTest, ATaskMayScheduleAndCancelTimers) {
  const auto later = after(1h, "never");
  timers.schedule(10ms, [&] {
    EXPECT_TRUE(timers.cancel(later));
    after(0ms, "follow-up");
  });
  now += 10ms;
  EXPECT_EQ(timers.run_due(), 2u);
  EXPECT_THAT(ran, ElementsAre("follow-up"));
}

TEST(OwnThreadTimers, RunTasksOnTheirThreadAndWaitForARunningOneWhenDestroyed) {
  auto timers = std::make_unique<TimerService>();
  std::promise<std::thread::id> ran_on;
  timers->schedule(1ms, [&] { ran_on.set_value(std::this_thread::get_id()); });
  auto thread = ran_on.get_future();
  ASSERT_EQ(thread.wait_for(10s), std::future_status::ready);
  EXPECT_NE(thread.get(), std::this_thread::get_id());

  std::promise<void> started;
  std::atomic<bool> finished = false;
  auto captured = std::make_shared<int>(0);
  timers->schedule(1h, [captured] {});  // dropped, and its captures released, at destruction
  timers->schedule(1ms, [&] {
    started.set_value();
    std::this_thread::sleep_for(50ms);
    finished = true;
  });
  started.get_future().wait();
  timers.reset();
  EXPECT_TRUE(finished);
  EXPECT_EQ(captured.use_count(), 1);
}

// The shell stops its one timer service before its workers: a task scheduled after that (from a
// worker still finishing) is dropped, never run, and its captures go at once.
TEST(OwnThreadTimers, AStoppedServiceDropsLaterTasks) {
  TimerService timers;
  timers.schedule(1h, [] {});
  timers.stop();
  auto captured = std::make_shared<int>(0);
  std::atomic<bool> ran = false;
  EXPECT_EQ(timers.schedule(0ms, [&ran, captured] { ran = true; }), 0u);
  EXPECT_EQ(captured.use_count(), 1);
  EXPECT_FALSE(timers.cancel(0));
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace shell::timers
