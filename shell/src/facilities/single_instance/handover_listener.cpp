#include "facilities/single_instance/handover_listener.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>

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
  std::vector<short> revents;
  for (;;) {
    const bool accepting = pending_.size() < kMaxPendingHandovers;
    if (!wait_for_events(accepting, revents)) return;
    if (accepting && revents[0] != 0 && !accept_waiting()) {
      if (stop_requested_within(kAcceptRetryMs)) return;
    }
    const auto now = std::chrono::steady_clock::now();
    // Only the connections polled this round have an entry in `revents`.
    const std::size_t polled = revents.size() - 1;
    std::vector<Pending> open;
    for (std::size_t i = 0; i < pending_.size(); ++i) {
      Pending& pending = pending_[i];
      ReadState state = i < polled && revents[i + 1] != 0 ? read_some(pending) : ReadState::Open;
      if (state == ReadState::Complete) {
        pending.connection = Fd();
        handler_(std::move(pending.message));
      } else if (state == ReadState::Open && pending.deadline > now) {
        open.push_back(std::move(pending));
      }
    }
    pending_ = std::move(open);
  }
}

// Only a peer of this user may hand anything over.
bool HandoverListener::accept_waiting() {
  while (pending_.size() < kMaxPendingHandovers) {
    Fd connection(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!connection) {
      return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED;
    }
    const auto peer = peer_user(connection.get());
    if (!peer || *peer != ::geteuid()) continue;
    pending_.push_back(Pending{std::move(connection), std::string(),
                               std::chrono::steady_clock::now() + kHandoverReadTimeout});
  }
  return true;
}

HandoverListener::ReadState HandoverListener::read_some(Pending& pending) const {
  std::array<char, 64 * 1024> buffer;
  for (;;) {
    const ssize_t got = ::read(pending.connection.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK ? ReadState::Open : ReadState::Dropped;
    }
    if (got == 0) return ReadState::Complete;
    if (pending.message.size() + static_cast<std::size_t>(got) > max_message_bytes_) {
      return ReadState::Dropped;
    }
    pending.message.append(buffer.data(), static_cast<std::size_t>(got));
  }
}

bool HandoverListener::wait_for_events(bool accepting, std::vector<short>& revents) const {
  std::vector<pollfd> fds;
  fds.push_back(pollfd{wake_read_.get(), POLLIN, 0});
  fds.push_back(pollfd{accepting ? socket_.get() : -1, POLLIN, 0});
  int timeout_ms = -1;
  const auto now = std::chrono::steady_clock::now();
  for (const Pending& pending : pending_) {
    fds.push_back(pollfd{pending.connection.get(), POLLIN, 0});
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(pending.deadline - now);
    const int left_ms = static_cast<int>(std::max<std::int64_t>(0, left.count()));
    timeout_ms = timeout_ms < 0 ? left_ms : std::min(timeout_ms, left_ms);
  }
  int ready;
  while ((ready = ::poll(fds.data(), fds.size(), timeout_ms)) < 0 && errno == EINTR) {
  }
  if (ready < 0 || fds[0].revents != 0) return false;
  revents.clear();
  for (std::size_t i = 1; i < fds.size(); ++i) revents.push_back(fds[i].revents);
  return true;
}

bool HandoverListener::stop_requested_within(int timeout_ms) const {
  pollfd wake{wake_read_.get(), POLLIN, 0};
  int ready;
  while ((ready = ::poll(&wake, 1, timeout_ms)) < 0 && errno == EINTR) {
  }
  return ready != 0;
}

}  // namespace shell::single_instance
