#include "facilities/single_instance/handover_listener.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace shell::single_instance {
namespace {

// After a failed accept (out of descriptors, say), wait this long before trying again.
constexpr int kAcceptRetryMs = 100;

bool bind_owner_only(int socket, const std::filesystem::path& path, const sockaddr_un& address) {
  if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    return false;
  }
  // Not listening yet, so nobody can connect before the mode is narrowed.
  if (::chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0) {
    ::unlink(path.c_str());
    return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<HandoverListener> HandoverListener::listen_at(
    const std::filesystem::path& socket_path, std::size_t max_message_bytes) {
  const auto address = socket_address(socket_path);
  if (!address) return nullptr;
  ::unlink(socket_path.c_str());  // a failure shows at bind

  Fd socket = stream_socket(/*non_blocking=*/true);
  if (!socket || !bind_owner_only(socket.get(), socket_path, *address)) return nullptr;

  struct stat file {};
  int wake[2];
  if (::lstat(socket_path.c_str(), &file) != 0 || ::listen(socket.get(), SOMAXCONN) != 0 ||
      ::pipe2(wake, O_CLOEXEC) != 0) {
    ::unlink(socket_path.c_str());
    return nullptr;
  }
  return std::unique_ptr<HandoverListener>(
      new HandoverListener(socket_path, std::move(socket), Fd(wake[0]), Fd(wake[1]), file.st_dev,
                           file.st_ino, max_message_bytes));
}

HandoverListener::HandoverListener(std::filesystem::path path, Fd socket, Fd wake_read,
                                   Fd wake_write, dev_t device, ino_t inode,
                                   std::size_t max_message_bytes)
    : path_(std::move(path)),
      socket_(std::move(socket)),
      wake_read_(std::move(wake_read)),
      wake_write_(std::move(wake_write)),
      device_(device),
      inode_(inode),
      max_message_bytes_(max_message_bytes) {}

HandoverListener::~HandoverListener() { stop(); }

void HandoverListener::start(MessageHandler handler) {
  handler_ = std::move(handler);
  thread_ = std::thread([this] { accept_loop(); });
  pthread_setname_np(thread_.native_handle(), "single-instance");
}

void HandoverListener::stop() {
  if (!thread_.joinable()) return;
  const char byte = 0;
  while (::write(wake_write_.get(), &byte, 1) < 0 && errno == EINTR) {
  }
  thread_.join();
}

void HandoverListener::remove_socket_file() const {
  struct stat file {};
  if (::lstat(path_.c_str(), &file) != 0) return;
  if (file.st_dev == device_ && file.st_ino == inode_) ::unlink(path_.c_str());
}

void HandoverListener::accept_loop() {
  while (wait_readable(socket_.get())) {
    Fd connection(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (connection) {
      take_connection(std::move(connection));
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
      if (stop_requested_within(kAcceptRetryMs)) return;
    }
  }
}

// Only a peer of this user may hand anything over.
void HandoverListener::take_connection(Fd connection) {
  const auto peer = peer_user(connection.get());
  if (!peer || *peer != ::geteuid()) return;
  auto message = read_message(connection.get());
  connection = Fd();
  if (message) handler_(std::move(*message));
}

std::optional<std::string> HandoverListener::read_message(int connection) const {
  std::string message;
  std::array<char, 64 * 1024> buffer;
  for (;;) {
    if (!wait_readable(connection)) return std::nullopt;
    const ssize_t got = ::read(connection, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) return message;
    if (message.size() + static_cast<std::size_t>(got) > max_message_bytes_) return std::nullopt;
    message.append(buffer.data(), static_cast<std::size_t>(got));
  }
}

bool HandoverListener::wait_readable(int fd) const {
  for (;;) {
    std::array<pollfd, 2> fds{pollfd{wake_read_.get(), POLLIN, 0}, pollfd{fd, POLLIN, 0}};
    const int ready = ::poll(fds.data(), fds.size(), -1);
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0 && fds[0].revents == 0;
  }
}

bool HandoverListener::stop_requested_within(int timeout_ms) const {
  pollfd wake{wake_read_.get(), POLLIN, 0};
  int ready;
  while ((ready = ::poll(&wake, 1, timeout_ms)) < 0 && errno == EINTR) {
  }
  return ready != 0;
}

}  // namespace shell::single_instance
