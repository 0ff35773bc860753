#include "facilities/single_instance/unix_socket.hpp"

#include <sys/socket.h>

#include <cstring>

namespace shell::single_instance {

std::optional<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.empty() || text.size() >= sizeof(address.sun_path)) return std::nullopt;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

Fd stream_socket(bool non_blocking) {
  int type = SOCK_STREAM | SOCK_CLOEXEC;
  if (non_blocking) type |= SOCK_NONBLOCK;
  return Fd(::socket(AF_UNIX, type, 0));
}

std::optional<uid_t> peer_user(int socket) {
  ucred credentials{};
  socklen_t length = sizeof(credentials);
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
    return std::nullopt;
  }
  if (length != sizeof(credentials)) return std::nullopt;
  return credentials.uid;
}

}  // namespace shell::single_instance
