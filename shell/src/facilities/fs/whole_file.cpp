#include <sys/stat.h>

#include <array>
#include <cerrno>

#include "facilities/fs/file_ops.hpp"
#include "facilities/fs/os_error.hpp"

namespace shell::fs_detail {
namespace {

constexpr std::string_view kReadStep = "failed to read file";

// Fills `data` from its start; answers the bytes read, or a negative errno.
ssize_t read_into(int fd, Bytes& data) {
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

// Whatever the file gained since its size was taken; appended in chunks so the buffer sized to
// the file is never reallocated for a file that did not grow.
ssize_t read_growth(int fd, Bytes& data) {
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

Result<Bytes> read_whole_file(const stdfs::path& path) {
  OpenOptions options;
  options.read = true;
  auto fd = open_file(path, options);
  if (!fd) return fd.error();

  struct stat status {};
  if (::fstat(fd->get(), &status) != 0) return step_error(kReadStep, path, errno);
  Bytes data(S_ISREG(status.st_mode) ? static_cast<std::size_t>(status.st_size) : 0);
  ssize_t filled = read_into(fd->get(), data);
  if (filled < 0) return step_error(kReadStep, path, static_cast<int>(-filled));
  const bool full = static_cast<std::size_t>(filled) == data.size();
  data.resize(static_cast<std::size_t>(filled));
  if (full) {
    if (ssize_t failed = read_growth(fd->get(), data); failed < 0) {
      return step_error(kReadStep, path, static_cast<int>(-failed));
    }
  }
  return data;
}

Status write_whole_file(const stdfs::path& path, const Bytes& bytes, OpenOptions options) {
  options.write = true;
  options.truncate = !options.append;
  auto fd = open_file(path, options);
  if (!fd) return fd.error();
  if (Status written = write_all(fd->get(), bytes.data(), bytes.size(), path); !written) {
    return written;
  }
  if (int failed = fd->close_reporting()) return step_error("failed to write file", path, failed);
  return {};
}

}  // namespace shell::fs_detail
