// One running copy per user: the first copy listens on a Unix-domain socket named after the
// bundle identifier; a later copy hands its working directory and arguments over to it and ends
// with exit code 0 during its own set-up, before any window exists.
//
// The socket lives in a folder shared by every user (/tmp), so both ends deal only with their
// own user: the listener creates the socket owner-only and refuses peers of another user, and a
// later copy hands over only to a socket file and a listener of its own user. When another user
// holds that path, the guard moves to the same name in a folder of this user's own
// ($XDG_RUNTIME_DIR, else a 0700 folder in the application's cache folder), which every launch
// also looks at; anything else makes a copy run unguarded (without listening).
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/facility.hpp"

namespace shell {

// Receives one hand-over: the later copy's arguments (its program path first) and its working
// directory (empty when it had none in UTF-8). Called on the listener's own thread, one
// hand-over after another: it may only log and post work to the main thread.
using HandoverCallback = std::function<void(Context& context, const std::vector<std::string>& args,
                                            const std::string& cwd)>;

struct SingleInstanceOptions {
  // The bundle identifier naming the socket; empty takes the configuration's identifier.
  std::string identifier;
  // The program's second-launch callback.
  HandoverCallback on_second_instance;
  // Further receivers of every hand-over, called after on_second_instance in this order (the
  // deep-link facility takes the links among the arguments).
  std::vector<HandoverCallback> handover_listeners;
  // The folder holding the socket; replaced only by tests.
  std::filesystem::path folder = "/tmp";
  // This user's own folder for the socket when another user holds the one in `folder`; empty
  // takes $XDG_RUNTIME_DIR, else the folder "instance" of the application's cache folder. Replaced
  // only by tests.
  std::filesystem::path own_folder;
};

// A hand-over message larger than this is dropped unread, and so is one that takes more than a
// few seconds to arrive.
inline constexpr std::size_t kMaxHandoverBytes = 1024 * 1024;

// The socket's file name: the identifier with "." and "-" as "_", then "_si.sock".
std::string single_instance_socket_name(std::string_view identifier);

// The working directory, two NUL bytes, then the arguments joined by single NUL bytes.
std::string handover_message(std::string_view cwd, const std::vector<std::string>& args);

struct Handover {
  std::string cwd;
  std::vector<std::string> args;
};

// Reads a received message; nothing when it is not valid UTF-8. Without a pair of NUL bytes the
// working directory is empty and the arguments are one empty text.
std::optional<Handover> parse_handover(std::string_view message);

// The "single-instance" facility. Its set-up decides the guard once: hand over and end the
// process, listen, or run unguarded; it never fails. Its shutdown stops listening and removes the
// socket file it created, and so does a restart before it starts the new copy (which listens
// instead; when it cannot be started, this copy listens again). The page has no operations.
std::unique_ptr<Facility> make_single_instance_facility(SingleInstanceOptions options);

}  // namespace shell
