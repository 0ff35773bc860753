// The later copy's side of the guard: finding a running copy of its own user and handing over.
#pragma once

#include <filesystem>
#include <string_view>

#include "facilities/single_instance/unix_socket.hpp"

namespace shell::single_instance {

struct Probe {
  enum class Outcome {
    NoCopy,           // nothing at the path, or nothing accepts there: this copy is the first
    Connected,        // a running copy of this user accepted; `connection` leads to it
    HeldByOtherUser,  // the file, or the listener behind it, is another user's
    Unguarded,        // anything else (missing permission, say): run, don't listen
  };
  Outcome outcome = Outcome::Unguarded;
  Fd connection;
};

Probe probe_running_copy(const std::filesystem::path& socket_path);

// Sends the whole message and closes the connection; false when any of it could not be sent.
bool send_handover(Fd connection, std::string_view message);

}  // namespace shell::single_instance
