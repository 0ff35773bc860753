// An owned file descriptor, and the outcome of a system call as a value.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace shell {

// An owned file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  // Closes now and answers close(2)'s errno (0 on success); a write can still fail here.
  int close_reporting() {
    if (fd_ < 0) return 0;
    int result = ::close(std::exchange(fd_, -1));
    return result == 0 ? 0 : errno;
  }

 private:
  void reset() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

  int fd_ = -1;
};

// A value, or the errno of the call that failed to produce it.
template <class T>
struct SysResult {
  T value{};
  int error = 0;

  bool ok() const { return error == 0; }
  static SysResult failure(int error_number) {
    SysResult result;
    result.error = error_number;
    return result;
  }
};

}  // namespace shell
