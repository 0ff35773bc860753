#include "facilities/log/stream_writer.hpp"

#include <unistd.h>

#include <cerrno>

#include "facilities/log/os_error.hpp"

namespace shell::log_detail {

Status StreamWriter::write(std::string_view text) {
  std::lock_guard lock(mutex_);
  while (!text.empty()) {
    const ssize_t written = ::write(fd_, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      return make_error("failed to write " + name_ + ": " +
                        os_error_text(written < 0 ? errno : EIO));
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

Status StreamWriter::write_line(std::string_view line) {
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line);
  text.push_back('\n');
  return write(text);
}

}  // namespace shell::log_detail
