// The logging facility: every record, native or from the page, becomes one line written to the
// page (as the log event), to standard output and to a size-limited log file.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "shell/facility.hpp"
#include "shell/result.hpp"

namespace shell {

// The event that carries each written line to the page.
inline constexpr std::string_view kLogEvent = "log://log";

struct LogFacilityOptions {
  std::string file_stem = "helper";  // the file is "<stem>.log"
  std::uint64_t max_file_bytes = 5'000'000;
  LogLevel min_level = LogLevel::Debug;
  // Replaces the platform's log folder (tests).
  std::optional<std::filesystem::path> folder;
};

std::unique_ptr<Facility> make_log_facility(LogFacilityOptions options = {});

// "TRACE", "DEBUG", "INFO", "WARN", "ERROR".
std::string_view level_word(LogLevel level);

// The calendar fields of `when` in local time; in UTC when the local offset cannot be found.
std::tm local_calendar_time(std::chrono::system_clock::time_point when);

// "[YYYY-MM-DD][HH:MM:SS][LEVEL][target] message", without a line end.
std::string format_log_line(const LogRecord& record, const std::tm& calendar_time);
std::string format_log_line(const LogRecord& record, std::chrono::system_clock::time_point when);

// The log event's payload: {"message": line, "level": number}, members in that order.
nlohmann::ordered_json log_event_payload(std::string_view line, LogLevel level);

// The page's log call ("log:write") as a record; errors are the bridge's invalid-argument texts.
Result<LogRecord> record_from_log_call(const Invocation& call);

// The four-line report written to standard error when an output fails.
std::string logging_failure_report(std::string_view line, const LogRecord& record,
                                   const Error& error);

// The file output: appends whole lines to one file and keeps it under a size limit by deleting
// it and starting afresh (no older copy is kept). Safe to call from any thread.
class LogFileWriter {
 public:
  LogFileWriter(std::filesystem::path path, std::uint64_t max_bytes);
  ~LogFileWriter();
  LogFileWriter(const LogFileWriter&) = delete;
  LogFileWriter& operator=(const LogFileWriter&) = delete;

  // Opens the file for appending (created when missing, never truncated); a file already at or
  // above the limit is started afresh at once.
  Status open();
  // Appends `line` and a line feed in one write, starting the file afresh first when the line
  // would take a non-empty file past the limit. Re-opens the file when none is open.
  Status write_line(std::string_view line);

  const std::filesystem::path& path() const { return path_; }
  // Bytes in the file as counted by this writer.
  std::uint64_t size() const;

 private:
  Status open_locked();
  Status rotate_locked();
  Status append_locked(std::string_view text);
  void close_locked();
  void forget_failed_file_locked(int write_errno);

  const std::filesystem::path path_;
  const std::uint64_t max_bytes_;
  mutable std::mutex mutex_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace shell
