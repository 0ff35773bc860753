#include "facilities/single_instance/running_copy.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace shell::single_instance {
namespace {

Probe outcome(Probe::Outcome outcome) {
  Probe probe;
  probe.outcome = outcome;
  return probe;
}

// Only these two failures mean that no copy runs: nothing at the path, or a socket file that
// nobody accepts on (left behind by a copy that did not end normally).
Probe::Outcome failed_connect_outcome(int error_number) {
  return error_number == ENOENT || error_number == ECONNREFUSED ? Probe::Outcome::NoCopy
                                                                : Probe::Outcome::Unguarded;
}

}  // namespace

// The path is in a folder every user shares: a file there of another user, or a listener of
// another user behind it, is never handed anything.
Probe probe_running_copy(const std::filesystem::path& socket_path) {
  const auto address = socket_address(socket_path);
  if (!address) return outcome(Probe::Outcome::Unguarded);

  struct stat file {};
  if (::lstat(socket_path.c_str(), &file) != 0) {
    return outcome(errno == ENOENT ? Probe::Outcome::NoCopy : Probe::Outcome::Unguarded);
  }
  if (file.st_uid != ::geteuid()) return outcome(Probe::Outcome::HeldByOtherUser);

  Fd connection = stream_socket();
  if (!connection) return outcome(Probe::Outcome::Unguarded);
  if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) !=
      0) {
    return outcome(failed_connect_outcome(errno));
  }
  const auto peer = peer_user(connection.get());
  if (!peer) return outcome(Probe::Outcome::Unguarded);
  if (*peer != ::geteuid()) return outcome(Probe::Outcome::HeldByOtherUser);

  Probe probe;
  probe.outcome = Probe::Outcome::Connected;
  probe.connection = std::move(connection);
  return probe;
}

bool send_handover(Fd connection, std::string_view message) {
  while (!message.empty()) {
    const ssize_t sent = ::send(connection.get(), message.data(), message.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    message.remove_prefix(static_cast<std::size_t>(sent));
  }
  return connection.close_reporting() == 0;
}

}  // namespace shell::single_instance
