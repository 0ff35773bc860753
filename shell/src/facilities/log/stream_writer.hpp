// Whole-line writes to a standard stream (standard output, standard error).
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace shell::log_detail {

class StreamWriter {
 public:
  StreamWriter(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

  // Writes `text` in one piece under this stream's lock, continuing short writes.
  Status write(std::string_view text);
  // Writes `line` and a line feed.
  Status write_line(std::string_view line);

 private:
  const int fd_;
  const std::string name_;
  std::mutex mutex_;
};

}  // namespace shell::log_detail
