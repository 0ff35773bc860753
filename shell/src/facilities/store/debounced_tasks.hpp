// Keyed tasks that run once, a fixed delay after their key was last scheduled: scheduling a key
// again before its time restarts the delay and replaces its task. The delays run on a timer
// service shared with others; no thread of its own.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/timers/timer_service.hpp"

namespace shell::store {

class DebouncedTasks {
 public:
  using Clock = timers::TimerService::Clock;
  using Task = std::function<void()>;

  // `timers` must outlive this.
  DebouncedTasks(timers::TimerService& timers, Clock::duration delay);
  // Pending tasks are dropped; a task that is running is waited for.
  ~DebouncedTasks();

  DebouncedTasks(const DebouncedTasks&) = delete;
  DebouncedTasks& operator=(const DebouncedTasks&) = delete;

  void schedule(const std::string& key, Task task);
  // Answers whether a task was pending; it then never runs.
  bool cancel(const std::string& key);

 private:
  // Shared with the timers' tasks, which may outlive this object by the time they run.
  struct State {
    struct Pending {
      timers::TimerService::TimerId timer = 0;
      std::uint64_t generation = 0;
    };
    std::mutex mutex;
    std::condition_variable idle;  // no task of ours is running
    std::map<std::string, Pending> pending;
    std::uint64_t next_generation = 1;
    int running = 0;
    bool stopped = false;
  };

  // Runs `task` unless its key was scheduled again, cancelled or stopped since.
  static void run_if_current(State& state, const std::string& key, std::uint64_t generation,
                             const Task& task);

  timers::TimerService& timers_;
  const Clock::duration delay_;
  const std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace shell::store
