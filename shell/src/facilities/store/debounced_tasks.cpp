#include "facilities/store/debounced_tasks.hpp"

#include <algorithm>

namespace shell::store {

DebouncedTasks::DebouncedTasks(Clock::duration delay) : delay_(delay), now_(&Clock::now) {
  thread_ = std::thread([this] { run_on_own_thread(); });
}

DebouncedTasks::DebouncedTasks(Clock::duration delay, std::function<Clock::time_point()> now)
    : delay_(delay), now_(std::move(now)) {}

DebouncedTasks::~DebouncedTasks() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    pending_.clear();
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void DebouncedTasks::schedule(const std::string& key, Task task) {
  {
    std::lock_guard lock(mutex_);
    pending_[key] = Pending{now_() + delay_, std::move(task)};
  }
  wake_.notify_all();
}

bool DebouncedTasks::cancel(const std::string& key) {
  std::lock_guard lock(mutex_);
  return pending_.erase(key) > 0;
}

std::size_t DebouncedTasks::run_due() {
  std::vector<Task> due;
  {
    std::lock_guard lock(mutex_);
    due = take_due_locked(now_());
  }
  for (Task& task : due) task();
  return due.size();
}

std::vector<DebouncedTasks::Task> DebouncedTasks::take_due_locked(Clock::time_point now) {
  std::vector<Task> due;
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->second.due <= now) {
      due.push_back(std::move(it->second.task));
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  return due;
}

DebouncedTasks::Clock::time_point DebouncedTasks::earliest_due_locked() const {
  return std::min_element(pending_.begin(), pending_.end(),
                          [](const auto& a, const auto& b) { return a.second.due < b.second.due; })
      ->second.due;
}

void DebouncedTasks::run_on_own_thread() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (pending_.empty()) {
      wake_.wait(lock);
      continue;
    }
    const Clock::time_point next = earliest_due_locked();
    if (Clock::now() < next) {
      wake_.wait_until(lock, next);
      continue;
    }
    std::vector<Task> due = take_due_locked(Clock::now());
    lock.unlock();
    for (Task& task : due) task();
    lock.lock();
  }
}

}  // namespace shell::store
