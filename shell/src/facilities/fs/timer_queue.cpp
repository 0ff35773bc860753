#include "facilities/fs/timer_queue.hpp"

namespace shell::fs_detail {

TimerQueue::TimerQueue() {
  thread_ = std::thread([this] { run(); });
}

TimerQueue::~TimerQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

TimerQueue::TimerId TimerQueue::schedule(Clock::duration delay, std::function<void()> task) {
  const Clock::time_point deadline = Clock::now() + delay;
  TimerId id = 0;
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    id = next_id_++;
    waiting_.emplace(std::make_pair(deadline, id), std::move(task));
    deadlines_.emplace(id, deadline);
    first = waiting_.begin()->first.second == id;
  }
  if (first) wake_.notify_all();
  return id;
}

void TimerQueue::cancel(TimerId id) {
  std::unique_lock lock(mutex_);
  if (auto found = deadlines_.find(id); found != deadlines_.end()) {
    waiting_.erase(std::make_pair(found->second, id));
    deadlines_.erase(found);
    return;
  }
  finished_.wait(lock, [&] { return running_ != id; });
}

void TimerQueue::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (waiting_.empty()) {
      wake_.wait(lock);
      continue;
    }
    auto first = waiting_.begin();
    const Clock::time_point deadline = first->first.first;
    if (Clock::now() < deadline) {
      wake_.wait_until(lock, deadline);
      continue;
    }
    const TimerId id = first->first.second;
    std::function<void()> task = std::move(first->second);
    waiting_.erase(first);
    deadlines_.erase(id);
    running_ = id;
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
    running_ = 0;
    finished_.notify_all();
  }
}

}  // namespace shell::fs_detail
