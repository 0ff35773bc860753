#include "commands/entry_copy.hpp"

#include <unistd.h>

#include <cerrno>

#include "commands/os_error.hpp"
#include "commands/zip_reader_error.hpp"

namespace tolva {
namespace {

// 0, or the errno of the write that failed.
int write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t done = ::write(fd, data, size);
    if (done < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += done;
    size -= static_cast<std::size_t>(done);
  }
  return 0;
}

}  // namespace

shell::Status EntryCopier::copy(zip_file_t* entry, shell::Fd file) {
  for (;;) {
    zip_int64_t got = zip_fread(entry, buffer_.data(), buffer_.size());
    if (got < 0) return shell::make_error(describe_entry_read_error(zip_file_get_error(entry)));
    if (got == 0) break;
    if (int error = write_all(file.get(), buffer_.data(), static_cast<std::size_t>(got))) {
      return shell::make_error(os_error_text(error));
    }
  }
  if (int error = file.close_reporting()) return shell::make_error(os_error_text(error));
  return {};
}

}  // namespace tolva
