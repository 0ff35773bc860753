#include "facilities/log/process_logger.hpp"

#include <unistd.h>

namespace shell::log_detail {

ProcessLogger::ProcessLogger(Context& context, std::unique_ptr<LogFileWriter> file,
                             LogLevel min_level)
    : events_(std::make_shared<LogEventQueue>(context)),
      file_(std::move(file)),
      min_level_(min_level),
      standard_output_(STDOUT_FILENO, "standard output"),
      standard_error_(STDERR_FILENO, "standard error") {}

void ProcessLogger::write(const LogRecord& record) {
  if (static_cast<int>(record.level) < static_cast<int>(min_level_)) return;
  const std::string line = format_log_line(record, std::chrono::system_clock::now());

  bool deliver = false;
  {
    std::lock_guard lock(order_);
    deliver = queue_log_event(line, record.level);
    if (Status written = standard_output_.write_line(line); !written) {
      report_failure(line, record, written.error());
    }
    if (Status written = file_->write_line(line); !written) {
      report_failure(line, record, written.error());
    }
  }
  // Outside the lock: a delivery may run at once on this thread, and a listener may log.
  if (deliver) events_->deliver_later();
}

// The page never holds up the caller; an event that cannot be made is of no consequence to the
// other outputs.
bool ProcessLogger::queue_log_event(const std::string& line, LogLevel level) {
  try {
    return events_->push(
        log_event_payload(line, level)
            .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  } catch (...) {
    return false;
  }
}

// When standard error cannot take the report either, the record is lost for that output.
void ProcessLogger::report_failure(std::string_view line, const LogRecord& record,
                                   const Error& error) {
  (void)standard_error_.write(logging_failure_report(line, record, error));
}

}  // namespace shell::log_detail
