#include "core/timers/timer_service.hpp"

namespace shell::timers {

TimerService::TimerService() : now_(&Clock::now), own_thread_(true) {}

TimerService::TimerService(std::function<Clock::time_point()> now)
    : now_(std::move(now)), own_thread_(false) {}

TimerService::~TimerService() { stop(); }

void TimerService::stop() {
  std::map<Deadline, Task> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(waiting_);  // destroyed unlocked: a task's captures may call back in
    deadlines_.clear();
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

TimerService::TimerId TimerService::schedule(Clock::duration delay, Task task) {
  const Clock::time_point deadline = now_() + delay;
  bool first = false;
  TimerId id = 0;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return 0;
    id = next_id_++;
    waiting_.emplace(Deadline{deadline, id}, std::move(task));
    deadlines_.emplace(id, deadline);
    first = waiting_.begin()->first.second == id;
    if (own_thread_ && !thread_.joinable()) thread_ = std::thread([this] { run_on_own_thread(); });
  }
  if (first) wake_.notify_all();
  return id;
}

bool TimerService::cancel(TimerId id) {
  Task dropped;
  std::lock_guard lock(mutex_);
  auto found = deadlines_.find(id);
  if (found == deadlines_.end()) return false;
  auto waiting = waiting_.find(Deadline{found->second, id});
  dropped = std::move(waiting->second);
  waiting_.erase(waiting);
  deadlines_.erase(found);
  return true;
}

std::size_t TimerService::run_due() {
  std::size_t ran = 0;
  for (;;) {
    std::optional<Task> task;
    {
      std::lock_guard lock(mutex_);
      task = take_due_locked(now_());
    }
    if (!task) return ran;
    if (*task) (*task)();
    ++ran;
  }
}

std::optional<TimerService::Task> TimerService::take_due_locked(Clock::time_point now) {
  if (waiting_.empty() || waiting_.begin()->first.first > now) return std::nullopt;
  auto first = waiting_.begin();
  Task task = std::move(first->second);
  deadlines_.erase(first->first.second);
  waiting_.erase(first);
  return task;
}

void TimerService::run_on_own_thread() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (waiting_.empty()) {
      wake_.wait(lock);
      continue;
    }
    std::optional<Task> task = take_due_locked(Clock::now());
    if (!task) {
      // A copy: a cancel during the wait frees the node the earliest deadline lives in.
      const Clock::time_point due = waiting_.begin()->first.first;
      wake_.wait_until(lock, due);
      continue;
    }
    lock.unlock();
    if (*task) (*task)();
    task.reset();
    lock.lock();
  }
}

}  // namespace shell::timers
