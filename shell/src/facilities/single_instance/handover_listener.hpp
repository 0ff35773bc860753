// The first copy's side of the guard: a listening socket at the path and the thread that takes
// hand-overs from it for the whole run. Connections are read side by side, each for a limited
// time, so a peer that connects and sends nothing holds up no other hand-over; whole messages
// are handed on one after another, in the order they were completed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "facilities/single_instance/unix_socket.hpp"

namespace shell::single_instance {

// How long a connected peer has to send its whole message.
inline constexpr std::chrono::milliseconds kHandoverReadTimeout{5000};
// Connections read at once; further ones wait in the socket's backlog.
inline constexpr std::size_t kMaxPendingHandovers = 32;

class HandoverListener {
 public:
  using MessageHandler = std::function<void(std::string message)>;

  // Removes whatever is at `socket_path` (a file left by a copy that ended abnormally) and
  // listens there, owner-only; nothing when that fails.
  static std::unique_ptr<HandoverListener> listen_at(const std::filesystem::path& socket_path,
                                                     std::size_t max_message_bytes);
  ~HandoverListener();
  HandoverListener(const HandoverListener&) = delete;
  HandoverListener& operator=(const HandoverListener&) = delete;

  // Starts the accepting thread; `handler` gets each whole message of a peer of this user.
  void start(MessageHandler handler);
  // Wakes and joins the accepting thread; safe to call more than once.
  void stop();
  // Removes the socket file, unless something else has taken the path meanwhile.
  void remove_socket_file() const;

 private:
  HandoverListener(std::filesystem::path path, Fd socket, Fd wake_read, Fd wake_write, dev_t device,
                   ino_t inode, std::size_t max_message_bytes);

  // A connection whose message is still coming in.
  struct Pending {
    Fd connection;
    std::string message;
    std::chrono::steady_clock::time_point deadline;
  };
  enum class ReadState { Open, Complete, Dropped };

  void accept_loop();
  // Takes the connections waiting at the socket; false on a failure to accept.
  bool accept_waiting();
  // Reads what has arrived; the message ends where the peer closes.
  ReadState read_some(Pending& pending) const;
  // Waits for the wake pipe, the socket (while `accepting`) and the pending connections, at most
  // until the nearest deadline; false when stop() was called (or polling failed).
  bool wait_for_events(bool accepting, std::vector<short>& revents) const;
  // Waits up to `timeout_ms`; true when stop() was called (or polling failed).
  bool stop_requested_within(int timeout_ms) const;

  const std::filesystem::path path_;
  Fd socket_;
  Fd wake_read_;
  Fd wake_write_;
  const dev_t device_;
  const ino_t inode_;
  const std::size_t max_message_bytes_;
  MessageHandler handler_;
  std::vector<Pending> pending_;  // the accepting thread's own
  std::thread thread_;
};

}  // namespace shell::single_instance
