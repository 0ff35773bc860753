// The file output, kept under its size limit by starting the file afresh (keep one).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "facilities/log/os_error.hpp"
#include "shell/facilities/log.hpp"

namespace shell {
namespace {

// Keeps the log file off descriptors 0 to 2: when the process started with one of them closed,
// the file would otherwise receive what is meant for that standard stream.
int move_above_standard_streams(int fd) {
  if (fd > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  const int saved_errno = errno;
  ::close(fd);
  errno = saved_errno;
  return moved;
}

}  // namespace

LogFileWriter::LogFileWriter(std::filesystem::path path, std::uint64_t max_bytes)
    : path_(std::move(path)), max_bytes_(max_bytes) {}

LogFileWriter::~LogFileWriter() { close_locked(); }

Status LogFileWriter::open() {
  std::lock_guard lock(mutex_);
  close_locked();
  if (Status opened = open_locked(); !opened) return opened;
  if (size_ >= max_bytes_) return rotate_locked();
  return {};
}

Status LogFileWriter::write_line(std::string_view line) {
  std::string pending;
  pending.reserve(line.size() + 1);
  pending.append(line);
  pending.push_back('\n');

  std::lock_guard lock(mutex_);
  if (fd_ < 0) {
    if (Status opened = open_locked(); !opened) return opened;
  }
  if (size_ > 0 && size_ + pending.size() > max_bytes_) {
    if (Status rotated = rotate_locked(); !rotated) return rotated;
  }
  if (Status written = append_locked(pending); !written) return written;
  size_ += pending.size();
  return {};
}

std::uint64_t LogFileWriter::size() const {
  std::lock_guard lock(mutex_);
  return size_;
}

Status LogFileWriter::open_locked() {
  int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd >= 0) fd = move_above_standard_streams(fd);
  if (fd < 0) {
    return make_error("failed to open log file " + path_.string() + ": " +
                      log_detail::os_error_text(errno));
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int saved_errno = errno;
    ::close(fd);
    return make_error("failed to read the size of log file " + path_.string() + ": " +
                      log_detail::os_error_text(saved_errno));
  }
  fd_ = fd;
  size_ = static_cast<std::uint64_t>(info.st_size);
  return {};
}

Status LogFileWriter::rotate_locked() {
  close_locked();
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
    return make_error("failed to delete log file " + path_.string() + ": " +
                      log_detail::os_error_text(errno));
  }
  return open_locked();
}

Status LogFileWriter::append_locked(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd_, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      const int write_errno = written < 0 ? errno : EIO;
      forget_failed_file_locked(write_errno);
      return make_error("failed to write log file " + path_.string() + ": " +
                        log_detail::os_error_text(write_errno));
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

void LogFileWriter::close_locked() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// After a failed write the descriptor is given up, so the next record re-opens the file and
// takes its size afresh; a descriptor that is no longer ours (EBADF) is not closed again.
void LogFileWriter::forget_failed_file_locked(int write_errno) {
  if (write_errno != EBADF) ::close(fd_);
  fd_ = -1;
}

}  // namespace shell
