// Servers on 127.0.0.1 that hold their clients waiting: one that accepts and then sends nothing
// (or only a response head), and one whose connections never get past the handshake.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace shell::testing {

// A listening TCP socket on an ephemeral loopback port; -1 when that fails.
inline int listen_on_loopback(int backlog, int& port) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener, backlog) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ADD_FAILURE() << "cannot listen on the loopback interface";
    if (listener >= 0) ::close(listener);
    return -1;
  }
  port = ntohs(address.sin_port);
  return listener;
}

// Accepts connections and sends each one `head` (nothing when empty), then nothing more: it
// neither reads nor closes. Stops by itself after a minute at the latest, closing every
// connection it holds.
class StallingServer {
 public:
  explicit StallingServer(std::string head = {}) : head_(std::move(head)) {
    listener_ = listen_on_loopback(64, port_);
    if (listener_ >= 0) thread_ = std::thread([this] { serve(); });
  }

  ~StallingServer() { stop(); }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int port() const { return port_; }

  // Whether `count` connections were accepted before `limit` passed.
  bool wait_for_connections(std::size_t count, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return accepted_.size() >= count; });
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    if (thread_.joinable()) thread_.join();
  }

 private:
  void serve() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!stopping() && std::chrono::steady_clock::now() < deadline) {
      pollfd ready{listener_, POLLIN, 0};
      if (::poll(&ready, 1, 20) <= 0) continue;
      int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      if (!head_.empty()) ::send(connection, head_.data(), head_.size(), MSG_NOSIGNAL);
      std::lock_guard lock(mutex_);
      accepted_.push_back(connection);
      changed_.notify_all();
    }
    std::lock_guard lock(mutex_);
    for (int connection : accepted_) ::close(connection);
    ::close(listener_);
  }

  bool stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
  }

  const std::string head_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> accepted_;
  bool stopping_ = false;
};

// A listener that never accepts, with its one-place queue taken by a connection of its own: the
// system drops every further connection attempt unanswered, so a client waits in its connect.
class UnansweredConnects {
 public:
  UnansweredConnects() {
    listener_ = listen_on_loopback(0, port_);
    if (listener_ < 0) return;
    filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    if (::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ADD_FAILURE() << "cannot fill the listener's queue";
    }
  }
  ~UnansweredConnects() {
    if (filler_ >= 0) ::close(filler_);
    if (listener_ >= 0) ::close(listener_);
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int port() const { return port_; }

 private:
  int listener_ = -1;
  int filler_ = -1;
  int port_ = 0;
};

}  // namespace shell::testing
