// Runs tasks one after another, in the order posted, on the shell's workers: the requests of one
// file handle must reach the file in the order the page made them.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "shell/facility.hpp"

namespace shell::fs_detail {

class SerialQueue : public std::enable_shared_from_this<SerialQueue> {
 public:
  explicit SerialQueue(Context& context) : context_(context) {}
  void post(std::function<void()> task);

 private:
  void drain();

  Context& context_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool draining_ = false;  // a worker is running the queue
};

}  // namespace shell::fs_detail
