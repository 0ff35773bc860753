// The first copy's side of the guard: a listening socket at the path and the thread that takes
// hand-overs from it, one connection after another, for the whole run.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "facilities/single_instance/unix_socket.hpp"

namespace shell::single_instance {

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

  void accept_loop();
  void take_connection(Fd connection);
  // The bytes until the peer closes; nothing on a read failure, beyond the limit or on stop().
  std::optional<std::string> read_message(int connection) const;
  // Waits until `fd` is readable; false when stop() was called meanwhile (or polling failed).
  bool wait_readable(int fd) const;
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
  std::thread thread_;
};

}  // namespace shell::single_instance
