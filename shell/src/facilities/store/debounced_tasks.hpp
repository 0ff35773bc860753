// Keyed tasks that run once, a fixed delay after their key was last scheduled: scheduling a key
// again before its time restarts the delay and replaces its task.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace shell::store {

class DebouncedTasks {
 public:
  using Clock = std::chrono::steady_clock;
  using Task = std::function<void()>;

  // Runs due tasks on a thread of its own, which sleeps while nothing is due.
  explicit DebouncedTasks(Clock::duration delay);
  // Runs nothing by itself: tasks run when run_due() finds them due by `now()` (tests).
  DebouncedTasks(Clock::duration delay, std::function<Clock::time_point()> now);
  // Pending tasks are dropped; a task that is running is waited for.
  ~DebouncedTasks();

  DebouncedTasks(const DebouncedTasks&) = delete;
  DebouncedTasks& operator=(const DebouncedTasks&) = delete;

  void schedule(const std::string& key, Task task);
  // Answers whether a task was pending.
  bool cancel(const std::string& key);
  // Runs, on the calling thread, every task due by now; answers how many ran.
  std::size_t run_due();

 private:
  struct Pending {
    Clock::time_point due;
    Task task;
  };

  std::vector<Task> take_due_locked(Clock::time_point now);
  Clock::time_point earliest_due_locked() const;
  void run_on_own_thread();

  const Clock::duration delay_;
  const std::function<Clock::time_point()> now_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::string, Pending> pending_;  // guarded by mutex_
  bool stopping_ = false;                   // guarded by mutex_
  std::thread thread_;
};

}  // namespace shell::store
