// Collects the answers of calls sent without waiting, as text: a JSON answer as JSON, a byte
// answer as "bytes", a rejection as its message. Its responders keep it alive.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/facility.hpp"

namespace shell::testing {

class Answers : public std::enable_shared_from_this<Answers> {
 public:
  Responder responder() {
    return Responder([self = shared_from_this()](Result<Reply> reply) {
      std::lock_guard lock(self->mutex_);
      self->answers_.push_back(text_of(reply));
      self->changed_.notify_all();
    });
  }
  bool wait_for(std::size_t count, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return answers_.size() >= count; });
  }
  std::vector<std::string> answers() {
    std::lock_guard lock(mutex_);
    return answers_;
  }

 private:
  static std::string text_of(const Result<Reply>& reply) {
    if (!reply) return reply.message();
    const auto* json = std::get_if<Json>(&reply.value());
    return json ? json->dump() : "bytes";
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> answers_;
};

}  // namespace shell::testing
