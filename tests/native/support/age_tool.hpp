// Debian's `age` driven with a text passphrase through a pseudo-terminal (it reads passphrases
// from nowhere else): an outside peer for the vault's age layer.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace shell::testing {

// age's exit code; its terminal transcript goes to standard error when it fails.
inline int run_age_with_passphrase(const std::string& passphrase, const std::string& arguments) {
  const std::filesystem::path helper =
      std::filesystem::path(TOLVA_SOURCE_DIR) / "tests/native/support/age_with_passphrase.py";
  const std::string command =
      "AGE_TEST_PASSPHRASE='" + passphrase + "' python3 '" + helper.string() + "' " + arguments;
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool age_tool_installed() { return std::system("command -v age >/dev/null 2>&1") == 0; }

}  // namespace shell::testing
