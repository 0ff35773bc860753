// The one log line shared by all outputs.
#include <fmt/format.h>

#include "shell/facilities/log.hpp"

namespace shell {

std::string_view level_word(LogLevel level) {
  switch (level) {
    case LogLevel::Trace:
      return "TRACE";
    case LogLevel::Debug:
      return "DEBUG";
    case LogLevel::Info:
      return "INFO";
    case LogLevel::Warn:
      return "WARN";
    case LogLevel::Error:
      return "ERROR";
  }
  return "INFO";
}

std::tm local_calendar_time(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm fields{};
  if (localtime_r(&seconds, &fields) == nullptr) gmtime_r(&seconds, &fields);
  return fields;
}

std::string format_log_line(const LogRecord& record, const std::tm& calendar_time) {
  std::string line = fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] ",
                                 calendar_time.tm_year + 1900, calendar_time.tm_mon + 1,
                                 calendar_time.tm_mday, calendar_time.tm_hour, calendar_time.tm_min,
                                 calendar_time.tm_sec, level_word(record.level), record.target);
  line += record.message;
  return line;
}

std::string format_log_line(const LogRecord& record, std::chrono::system_clock::time_point when) {
  return format_log_line(record, local_calendar_time(when));
}

nlohmann::ordered_json log_event_payload(std::string_view line, LogLevel level) {
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["message"] = std::string(line);
  payload["level"] = static_cast<int>(level);
  return payload;
}

}  // namespace shell
