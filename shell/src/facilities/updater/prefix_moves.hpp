// The moves that put a new install prefix in the place of the old one, apart so that tests can
// make one of them fail.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "shell/result.hpp"

namespace shell::updater {

struct PrefixMoves {
  // rename(2): 0, or the errno of the failure.
  std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
  // Puts `replacement` in the place of `prefix` with administrator rights, keeping the old prefix
  // when that fails; an error when it was refused or failed.
  std::function<Status(const std::filesystem::path& replacement,
                       const std::filesystem::path& prefix)>
      replace_as_admin;
};

// rename(2), and the replacement run as `elevator` ("pkexec") would run a program: the elevator's
// argument vector is followed by /bin/sh, a fixed script and the two paths as its arguments.
PrefixMoves system_moves(std::vector<std::string> elevator);

}  // namespace shell::updater
