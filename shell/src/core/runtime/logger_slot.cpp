#include "runtime/logger_slot.hpp"

namespace shell {

void LoggerSlot::set(std::shared_ptr<Logger> logger) {
  std::lock_guard lock(mutex_);
  logger_ = std::move(logger);
}

bool LoggerSlot::write(LogLevel level, std::string_view target, std::string message) {
  std::shared_ptr<Logger> logger;
  {
    std::lock_guard lock(mutex_);
    logger = logger_;
  }
  if (!logger) return false;
  LogRecord record;
  record.level = level;
  record.target = std::string(target);
  record.message = std::move(message);
  logger->write(record);
  return true;
}

}  // namespace shell
