#include "facilities/log/log_event_queue.hpp"

#include "shell/facilities/log.hpp"

namespace shell::log_detail {

bool LogEventQueue::push(std::string payload) {
  std::lock_guard lock(mutex_);
  payloads_.push_back(std::move(payload));
  if (delivering_) return false;
  delivering_ = true;
  return true;
}

void LogEventQueue::deliver_later() {
  try {
    context_.spawn([self = shared_from_this()] { self->deliver_all(); });
  } catch (...) {
    // No task could be made: the next record tries again.
    std::lock_guard lock(mutex_);
    delivering_ = false;
  }
}

// A failed emission is of no consequence to the records after it.
void LogEventQueue::deliver_all() {
  EventBus& events = context_.events();
  for (;;) {
    std::string payload;
    {
      std::lock_guard lock(mutex_);
      if (payloads_.empty()) {
        delivering_ = false;
        return;
      }
      payload = std::move(payloads_.front());
      payloads_.pop_front();
    }
    try {
      events.emit_text(std::string(kLogEvent), payload);
    } catch (...) {
    }
  }
}

}  // namespace shell::log_detail
