// The folder an archive is unpacked into. Entry files are reached with the no-link walk from the
// folder's resolved path, so a symbolic link standing inside it cannot carry a write elsewhere.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "shell/no_link_walk.hpp"
#include "shell/result.hpp"

namespace tolva {

class Destination {
 public:
  // Makes `folder` with every missing ancestor (an existing folder is reused). Fails with
  // "Failed to create destination: {cause}".
  static shell::Result<Destination> prepare(const std::filesystem::path& folder);

  // The path shown in messages for `parts` below the folder.
  std::string shown_path(const std::vector<std::string>& parts) const;

  // Creates or truncates the file named by `parts`, making its missing parent folders first.
  // Fails with "Failed to create directory {folder}: …" or "Failed to create {file}: …".
  shell::Result<shell::Fd> create_file(const std::vector<std::string>& parts) const;

 private:
  Destination(std::filesystem::path shown, std::filesystem::path resolved)
      : shown_(std::move(shown)), resolved_(std::move(resolved)) {}

  std::filesystem::path shown_;     // as the caller named it
  std::filesystem::path resolved_;  // absolute, links resolved: where the walks start
};

}  // namespace tolva
