// The option objects of the file facility's calls ("options": {...}), read with the bridge's
// invalid-argument texts.
#pragma once

#include <chrono>

#include "facilities/fs/file_ops.hpp"
#include "shell/facility.hpp"

namespace shell::fs_detail {

// fs:open: read, write, append, truncate, create, createNew (false), mode. Reading is assumed
// when neither write nor append is asked for.
Result<OpenOptions> open_options(const Invocation& call);
// fs:write-file: append (false), create (true), createNew (false), mode.
Result<OpenOptions> write_file_options(const Invocation& call);
// fs:mkdir, fs:remove: recursive (false).
Result<bool> recursive_option(const Invocation& call);

struct WatchOptions {
  std::chrono::milliseconds delay{500};
  bool recursive = false;
};
// fs:watch: delayMs (500), recursive (false).
Result<WatchOptions> watch_options(const Invocation& call);

}  // namespace shell::fs_detail
