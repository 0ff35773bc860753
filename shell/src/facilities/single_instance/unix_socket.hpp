// Unix-domain stream sockets at a path, and who is at the other end of one.
#pragma once

#include <sys/types.h>
#include <sys/un.h>

#include <filesystem>
#include <optional>

#include "facilities/fs/fd.hpp"

namespace shell::single_instance {

using fs_detail::Fd;

// The address of `path`; nothing when the path does not fit into an address.
std::optional<sockaddr_un> socket_address(const std::filesystem::path& path);

// A new stream socket, close-on-exec (and non-blocking when asked); an invalid Fd on failure.
Fd stream_socket(bool non_blocking = false);

// The user id of the connected peer of `socket` (SO_PEERCRED); nothing when it can't be read.
std::optional<uid_t> peer_user(int socket);

}  // namespace shell::single_instance
