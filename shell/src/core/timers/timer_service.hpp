// Tasks run once after a delay, all on one thread of the service, which sleeps until the next
// deadline and starts with the first timer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace shell::timers {

class TimerService {
 public:
  using Clock = std::chrono::steady_clock;
  using TimerId = std::uint64_t;
  using Task = std::function<void()>;

  TimerService();
  // Runs nothing by itself: run_due() runs the tasks that `now()` finds due (tests).
  explicit TimerService(std::function<Clock::time_point()> now);
  // As stop().
  ~TimerService();
  TimerService(const TimerService&) = delete;
  TimerService& operator=(const TimerService&) = delete;

  // Tasks run one at a time, earliest deadline first, so each should be short: hand file or
  // network work on to a worker.
  TimerId schedule(Clock::duration delay, Task task);
  // Whether the task was still waiting; it then never runs. A task that has started is not
  // waited for, so this may be called from a task, or while holding a lock a task takes.
  bool cancel(TimerId id);
  // Runs, on the calling thread, every task due by now; answers how many ran.
  std::size_t run_due();
  // Drops the waiting tasks, waits for a running one and ends the thread; later tasks are
  // dropped unscheduled. Not from a task.
  void stop();

 private:
  using Deadline = std::pair<Clock::time_point, TimerId>;

  // The first waiting task if it is due by `now`, taken out of the queue; or nothing.
  std::optional<Task> take_due_locked(Clock::time_point now);
  void run_on_own_thread();

  const std::function<Clock::time_point()> now_;
  const bool own_thread_;
  std::mutex mutex_;
  std::condition_variable wake_;  // a new first deadline, or stop
  std::map<Deadline, Task> waiting_;
  std::map<TimerId, Clock::time_point> deadlines_;
  TimerId next_id_ = 1;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace shell::timers
