#include "facilities/store/debounced_tasks.hpp"

namespace shell::store {

DebouncedTasks::DebouncedTasks(timers::TimerService& timers, Clock::duration delay)
    : timers_(timers), delay_(delay) {}

DebouncedTasks::~DebouncedTasks() {
  std::unique_lock lock(state_->mutex);
  state_->stopped = true;
  for (const auto& [key, pending] : state_->pending) timers_.cancel(pending.timer);
  state_->pending.clear();
  state_->idle.wait(lock, [&] { return state_->running == 0; });
}

void DebouncedTasks::schedule(const std::string& key, Task task) {
  std::lock_guard lock(state_->mutex);
  if (state_->stopped) return;
  State::Pending& pending = state_->pending[key];
  if (pending.timer != 0) timers_.cancel(pending.timer);
  pending.generation = state_->next_generation++;
  pending.timer = timers_.schedule(
      delay_, [state = state_, key, generation = pending.generation, task = std::move(task)] {
        run_if_current(*state, key, generation, task);
      });
}

bool DebouncedTasks::cancel(const std::string& key) {
  std::lock_guard lock(state_->mutex);
  auto found = state_->pending.find(key);
  if (found == state_->pending.end()) return false;
  timers_.cancel(found->second.timer);
  state_->pending.erase(found);
  return true;
}

void DebouncedTasks::run_if_current(State& state, const std::string& key, std::uint64_t generation,
                                    const Task& task) {
  {
    std::lock_guard lock(state.mutex);
    auto found = state.pending.find(key);
    if (state.stopped || found == state.pending.end() || found->second.generation != generation) {
      return;
    }
    state.pending.erase(found);
    ++state.running;
  }
  struct Finished {
    State& state;
    ~Finished() {
      std::lock_guard lock(state.mutex);
      --state.running;
      state.idle.notify_all();
    }
  } finished{state};
  task();
}

}  // namespace shell::store
