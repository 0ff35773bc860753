#include "core/posix/io.hpp"

#include <sys/stat.h>

#include <array>

namespace shell::posix {
namespace {

using Buffer = std::vector<std::uint8_t>;

// Fills `data` from its start; answers the bytes read, or a negative errno.
ssize_t read_into(int fd, Buffer& data) {
  std::size_t filled = 0;
  while (filled < data.size()) {
    ssize_t got = ::read(fd, data.data() + filled, data.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -errno;
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(filled);
}

// Appends the rest in chunks, so that a buffer already sized to the file is never reallocated
// for a file that did not grow; answers 0 or a negative errno.
ssize_t read_rest(int fd, Buffer& data) {
  std::array<std::uint8_t, 64 * 1024> chunk;
  for (;;) {
    ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -errno;
    if (got == 0) return 0;
    data.insert(data.end(), chunk.begin(), chunk.begin() + got);
  }
}

}  // namespace

int write_all(int fd, const void* data, std::size_t size) {
  const auto* next = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    ssize_t written = ::write(fd, next, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    next += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

SysResult<Buffer> read_all(int fd) {
  using Out = SysResult<Buffer>;
  struct stat status {};
  if (::fstat(fd, &status) != 0) return Out::failure(errno);
  Out out;
  out.value.resize(S_ISREG(status.st_mode) ? static_cast<std::size_t>(status.st_size) : 0);
  ssize_t filled = read_into(fd, out.value);
  if (filled < 0) return Out::failure(static_cast<int>(-filled));
  const bool full = static_cast<std::size_t>(filled) == out.value.size();
  out.value.resize(static_cast<std::size_t>(filled));
  if (!full) return out;
  if (ssize_t failed = read_rest(fd, out.value); failed < 0) {
    return Out::failure(static_cast<int>(-failed));
  }
  return out;
}

}  // namespace shell::posix
