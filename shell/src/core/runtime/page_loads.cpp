#include "runtime/page_loads.hpp"

namespace shell {

PageLoadId PageLoads::current(const std::string& window) const {
  std::lock_guard lock(mutex_);
  auto it = current_.find(window);
  return it == current_.end() ? 0 : it->second;
}

bool PageLoads::is_current(const std::string& window, PageLoadId load) const {
  return load != 0 && current(window) == load;
}

PageLoadId PageLoads::begin(const std::string& window) {
  std::lock_guard lock(mutex_);
  PageLoadId& slot = current_[window];
  PageLoadId ended = slot;
  slot = next_++;
  return ended;
}

PageLoadId PageLoads::end(const std::string& window) {
  std::lock_guard lock(mutex_);
  auto it = current_.find(window);
  if (it == current_.end()) return 0;
  PageLoadId ended = it->second;
  current_.erase(it);
  return ended;
}

namespace {
thread_local PageLoadId serving_page = 0;
}

ServingPage::ServingPage(PageLoadId load) : previous_(serving_page) { serving_page = load; }

ServingPage::~ServingPage() { serving_page = previous_; }

PageLoadId ServingPage::current() { return serving_page; }

std::function<void()> carry_serving_page(std::function<void()> task) {
  PageLoadId load = serving_page;
  if (load == 0) return task;
  return [load, task = std::move(task)] {
    ServingPage serving(load);
    task();
  };
}

}  // namespace shell
