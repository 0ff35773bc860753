// The log events on their way to the page: one queue, delivered by one task at a time on the
// shell's workers, so the page sees the records in the order they were queued.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "shell/facility.hpp"

namespace shell::log_detail {

class LogEventQueue : public std::enable_shared_from_this<LogEventQueue> {
 public:
  explicit LogEventQueue(Context& context) : context_(context) {}

  // Queues one event payload (JSON text). Answers true when no delivery is under way; the caller
  // then calls deliver_later(), outside its own locks, since a delivery may run at once.
  bool push(std::string payload);
  // Starts the task that delivers the queue until it is empty.
  void deliver_later();

 private:
  void deliver_all();

  Context& context_;
  std::mutex mutex_;
  std::deque<std::string> payloads_;
  bool delivering_ = false;
};

}  // namespace shell::log_detail
