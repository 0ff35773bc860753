#include "runtime/worker_pool.hpp"

#include <algorithm>

#include "runtime/guarded_task.hpp"

namespace shell {

WorkerPool::WorkerPool(unsigned threads)
    : size_(threads ? threads : std::max(4u, std::thread::hardware_concurrency())) {}

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    if (workers_.empty()) start_locked();
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void WorkerPool::start_locked() {
  for (unsigned i = 0; i < size_; ++i) workers_.emplace_back([this] { work(); });
}

void WorkerPool::stop() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    workers.swap(workers_);
  }
  wake_.notify_all();
  for (auto& worker : workers) {
    if (worker.get_id() == std::this_thread::get_id()) {
      worker.detach();
    } else {
      worker.join();
    }
  }
}

void WorkerPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // A task that throws fails its own calls, never the process.
    run_guarded(task, task);
  }
}

}  // namespace shell
