// Runs tasks after a delay on one thread of its own, without polling.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace shell::fs_detail {

class TimerQueue {
 public:
  using Clock = std::chrono::steady_clock;
  using TimerId = std::uint64_t;

  TimerQueue();
  // Drops the tasks still waiting and joins the thread. Not to be destroyed from a task.
  ~TimerQueue();
  TimerQueue(const TimerQueue&) = delete;
  TimerQueue& operator=(const TimerQueue&) = delete;

  TimerId schedule(Clock::duration delay, std::function<void()> task);
  // When this returns, the task neither runs later nor is running. Not to be called from a task.
  void cancel(TimerId id);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;      // the thread: a new first deadline, or stop
  std::condition_variable finished_;  // cancel: the running task has returned
  std::map<std::pair<Clock::time_point, TimerId>, std::function<void()>> waiting_;
  std::map<TimerId, Clock::time_point> deadlines_;
  TimerId running_ = 0;
  TimerId next_id_ = 1;
  bool stopping_ = false;
  std::thread thread_;  // started last, once the members above exist
};

}  // namespace shell::fs_detail
