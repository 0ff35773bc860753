// The process logger: one line per record, written to the page, standard output and the file.
#pragma once

#include <memory>
#include <mutex>

#include "facilities/log/log_event_queue.hpp"
#include "facilities/log/stream_writer.hpp"
#include "shell/facilities/log.hpp"

namespace shell::log_detail {

class ProcessLogger final : public Logger {
 public:
  ProcessLogger(Context& context, std::unique_ptr<LogFileWriter> file, LogLevel min_level);

  // Any thread. Returns once the line is on standard output and in the file; the log event is
  // only queued, behind the events of the records before it in the file.
  void write(const LogRecord& record) override;

 private:
  bool queue_log_event(const std::string& line, LogLevel level);
  void report_failure(std::string_view line, const LogRecord& record, const Error& error);

  const std::shared_ptr<LogEventQueue> events_;
  // Held across the three outputs of one record, so that all three take the records in one order.
  std::mutex order_;
  const std::unique_ptr<LogFileWriter> file_;
  const LogLevel min_level_;
  StreamWriter standard_output_;
  StreamWriter standard_error_;
};

}  // namespace shell::log_detail
