// The process logger, handed over by the logging facility at its set-up; until then records have
// nowhere to go and writers are told so.
#pragma once

#include <memory>
#include <mutex>
#include <string_view>

#include "shell/facility.hpp"

namespace shell {

class LoggerSlot {
 public:
  void set(std::shared_ptr<Logger> logger);
  // False when no logger is installed. Any thread.
  bool write(LogLevel level, std::string_view target, std::string message);

 private:
  std::mutex mutex_;
  std::shared_ptr<Logger> logger_;
};

}  // namespace shell
